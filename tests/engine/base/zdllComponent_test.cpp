/*
 * Tests the component base: mutual links and notifications, walks over the linked graph,
 * identifiers and info objects, error texts, the class registry, logging and settings streams.
 * TNode counts and remembers the notifications it gets and can react to them, which lets a test
 * free, link or throw in the middle of a walk. The concurrency tests use TQuiet, TBusyLog and
 * TBusy, whose counters are atomic, while other threads link, rename or free components. There is
 * no common fixture for cleaning up, so most tests free their components themselves, and threads
 * must be joined before the components they use are freed.
 */
#include "engine/base/zdllComponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "tests/engine/base/zdllTestThread.h"

namespace {

std::string U8(const std::u16string& aText) { return zdUtf16ToUtf8(aText); }

// A component that counts the notifications it gets and may run a reaction
// on them.
class TNode : public TzdRegisterableComponent {
  ZD_DECLARE_CLASS(TNode, TzdRegisterableComponent)
  explicit TNode(TzdCoreComponent* aOwner) : TzdRegisterableComponent(aOwner) {}

  void ComponentNotification(TzdComponent* aSender, TzdNotifyOp aOp, void* aParam) override {
    // The reaction runs after the counting and before the base class does its own handling. If it
    // throws, the notification is still counted but the base class does not see it.
    ++Received[aOp];
    Senders[aOp].push_back(aSender);
    if (OnNotify) OnNotify(this, aSender, aOp);
    TzdRegisterableComponent::ComponentNotification(aSender, aOp, aParam);
  }

  // Captions and values are parallel lists. Both methods add the rows of the base class first and
  // then Stats in the same order, so the same index in each belongs together.
  void GetStatsCaptions(TzdStringList& aList) override {
    TzdRegisterableComponent::GetStatsCaptions(aList);
    for (const auto& stat : Stats) aList.Add(stat.first);
  }
  void GetStatsValues(TzdStringList& aList) override {
    TzdRegisterableComponent::GetStatsValues(aList);
    for (const auto& stat : Stats) aList.Add(stat.second);
  }

  // Read with the index operator, which adds a zero for an operation that has not arrived, so a
  // test can ask for any operation.
  std::map<TzdNotifyOp, int> Received;
  // For comparing addresses. A sender may be freed by the time it is looked at, so these pointers
  // must not be followed.
  std::map<TzdNotifyOp, std::vector<TzdComponent*>> Senders;
  // Called from inside the sender's walk over its dependents, or from its destruction, so whatever
  // it does happens while the sender is still busy.
  std::function<void(TNode* aSelf, TzdComponent* aSender, TzdNotifyOp aOp)> OnNotify;
  std::vector<std::pair<std::u16string, std::u16string>> Stats;
};

// A descendant of TNode, which shows whether a class filter or a listing takes the exact class or
// the descendants as well.
class TOtherNode : public TNode {
  ZD_DECLARE_CLASS(TOtherNode, TNode)
  explicit TOtherNode(TzdCoreComponent* aOwner) : TNode(aOwner) {}
};

// Shares the base class with TNode but does not descend from it, so it must be missing when the
// descendants of TNode are listed.
class TUnrelated : public TzdRegisterableComponent {
  ZD_DECLARE_CLASS(TUnrelated, TzdRegisterableComponent)
  explicit TUnrelated(TzdCoreComponent* aOwner) : TzdRegisterableComponent(aOwner) {}
};

// A class found by FindClassRecursive: TNode + "Editor".
class TNodeEditor : public TzdPersistent {
  ZD_DECLARE_CLASS(TNodeEditor, TzdPersistent)
};

// An event log that keeps what it is given.
class TMemoryLog : public TzdBaseLog {
  ZD_DECLARE_CLASS(TMemoryLog, TzdBaseLog)
  explicit TMemoryLog(TzdCoreComponent* aOwner) : TzdBaseLog(aOwner) {}
  using TzdBaseLog::WriteString;

  // One call to the log, whichever of the three methods received it. The time and the bias are not
  // kept.
  struct TEntry {
    std::u16string Msg;
    uint32_t Number = 0;
    TzdLogPriority Priority = lpDebug;
    std::u16string Category;
  };
  void WriteBlock(const std::u16string& aMsg, const void*, int32_t aLength, uint32_t aMsgNumber,
                  TzdLogPriority aPriority, const std::u16string& aCategory, double, int32_t) override {
    // Drops the bytes and adds their number to the message: "block" with 3 bytes becomes "block
    // +3".
    Entries.push_back({aMsg + u" +" + zdIntToStr(aLength), aMsgNumber, aPriority, aCategory});
  }
  void WriteString(const std::u16string& aMsg, uint32_t aMsgNumber, TzdLogPriority aPriority,
                   const std::u16string& aCategory, double, int32_t) override {
    Entries.push_back({aMsg, aMsgNumber, aPriority, aCategory});
  }
  void WriteStrings(const TzdStringList& aStrings, uint32_t aMsgNumber, TzdLogPriority aPriority,
                    const std::u16string& aCategory, double, int32_t) override {
    // A list becomes a single entry with a line end after each line, so one line "x" is kept as
    // "x\r\n".
    Entries.push_back({aStrings.GetText(), aMsgNumber, aPriority, aCategory});
  }
  std::vector<TEntry> Entries;
};

class TLogged : public TzdLoggableComponent {
  ZD_DECLARE_CLASS(TLogged, TzdLoggableComponent)
  explicit TLogged(TzdCoreComponent* aOwner) : TzdLoggableComponent(aOwner) {}
};

// Without an owner the caller has to free the result; with one it goes together with its owner.
template <class T>
T* Make(const std::u16string& aName, TzdCoreComponent* aOwner = nullptr) {
  T* c = zdCreate<T>(aOwner);
  c->SetName(aName);
  return c;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the members.
std::vector<std::u16string> Names(const TzdIterationList& aList) {
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < aList.GetCount(); ++i) names.push_back(aList.GetComponent(i)->GetDisplayName());
  return names;
}

// --- linking -------------------------------------------------------------------------------

TEST(ComponentTest, LinkingIsMutualAndIgnoresNilAndSelf) {
  TNode* a = Make<TNode>(u"A");
  TNode* b = Make<TNode>(u"B");
  a->LinkComponent(nullptr);
  a->LinkComponent(a);
  EXPECT_EQ(a->GetDependentCount(), 0);
  a->LinkComponent(b);
  // Linking the same pair again adds nothing, and a single unlink from either end removes the link
  // on both sides.
  a->LinkComponent(b);
  EXPECT_TRUE(a->HasDependent(b));
  EXPECT_TRUE(b->HasDependent(a));
  EXPECT_EQ(a->GetDependentCount(), 1);
  b->UnlinkComponent(a);
  EXPECT_EQ(a->GetDependentCount(), 0);
  EXPECT_EQ(b->GetDependentCount(), 0);
  b->UnlinkComponent(nullptr);
  a->Free();
  b->Free();
}

TEST(ComponentTest, DestroyingAComponentUnlinksItEverywhere) {
  TNode* a = Make<TNode>(u"A");
  TNode* b = Make<TNode>(u"B");
  TNode* c = Make<TNode>(u"C");
  a->LinkComponent(b);
  b->LinkComponent(c);
  a->LinkComponent(c);
  // The three form a triangle. Freeing B must take it out of both neighbours and leave the link
  // between A and C alone, and each neighbour is told once.
  b->Free();
  EXPECT_EQ(a->GetDependents(), std::vector<TzdComponent*>{c});
  EXPECT_EQ(c->GetDependents(), std::vector<TzdComponent*>{a});
  EXPECT_EQ(a->Received[kzdNotifyDestroying], 1);
  EXPECT_EQ(c->Received[kzdNotifyDestroying], 1);
  a->Free();
  c->Free();
}

TEST(ComponentTest, NoLinkIsMadeWithAComponentBeingDestroyed) {
  TNode* a = Make<TNode>(u"A");
  TNode* b = Make<TNode>(u"B");
  a->LinkComponent(b);
  // B tries to link itself back while A goes away.
  b->OnNotify = [](TNode* aSelf, TzdComponent* aSender, TzdNotifyOp aOp) {
    // aSender is A, already in its destruction. If the link were made, B would be left with a
    // pointer to a freed component.
    if (aOp == kzdNotifyDestroying) aSender->LinkComponent(aSelf);
  };
  a->Free();
  EXPECT_EQ(b->GetDependentCount(), 0);
  b->Free();
}

TEST(ComponentTest, OwnedComponentsGoWithTheirOwnerAndUnlink) {
  TNode* owner = Make<TNode>(u"Owner");
  TNode* child = Make<TNode>(u"Child", owner);
  TNode* other = Make<TNode>(u"Other");
  child->LinkComponent(other);
  EXPECT_EQ(owner->GetComponentCount(), 1);
  // Names are looked up without regard to letter case, and for the same reason "CHILD" clashes
  // with "Child" within one owner below.
  EXPECT_EQ(owner->FindComponent(u"child"), child);
  TNode* second = zdCreate<TNode>(owner);
  EXPECT_THROW(second->SetName(u"CHILD"), EzdComponentError);
  // The refused name changes nothing: the component stays unnamed and still belongs to its owner,
  // which frees it together with Child.
  EXPECT_EQ(second->GetName(), u"");
  EXPECT_EQ(owner->GetComponentCount(), 2);
  owner->Free();
  EXPECT_EQ(other->GetDependentCount(), 0);
  other->Free();
}

TEST(ComponentTest, AReceiverThatFreesOtherDependentsCannotBreakTheWalk) {
  TNode* sender = Make<TNode>(u"Sender");
  std::vector<TNode*> receivers;
  for (int i = 0; i < 6; ++i) {
    receivers.push_back(Make<TNode>(u"R" + zdIntToStr(i)));
    sender->LinkComponent(receivers.back());
  }
  int told = 0;
  std::vector<TNode*>* list = &receivers;
  // The first receiver told frees every other one (they are still in the
  // sender's snapshot) and unlinks itself.
  for (TNode* r : receivers) {
    r->OnNotify = [&told, list](TNode* aSelf, TzdComponent* aSender, TzdNotifyOp aOp) {
      // Reacts to the test's own operation and lets others pass, such as those sent when a
      // component is destroyed.
      if (aOp != 20) return;
      ++told;
      for (TNode*& other : *list) {
        // Setting the entry to null marks the receiver as gone, so that the final loop does not
        // free it a second time.
        if (other != aSelf && other != nullptr) zdFreeAndNil(other);
      }
      aSelf->UnlinkComponent(aSender);
    };
  }
  sender->NotifyDependents(20, nullptr);
  // The walk began with six receivers, and five of them were freed during the first call. It has
  // to notice this and skip them instead of calling into freed memory.
  EXPECT_EQ(told, 1);
  EXPECT_EQ(sender->GetDependentCount(), 0);
  for (TNode* r : receivers) zdFree(r);
  sender->Free();
}

TEST(ComponentTest, NotifyDependentsSkipsTheExceptedOneAndPassesFailuresOn) {
  TNode* a = Make<TNode>(u"A");
  TNode* b = Make<TNode>(u"B");
  TNode* c = Make<TNode>(u"C");
  a->LinkComponent(b);
  a->LinkComponent(c);
  // The last argument names the one dependent that is left out; C is still told.
  a->NotifyDependents(30, nullptr, b);
  EXPECT_EQ(b->Received[30], 0);
  EXPECT_EQ(c->Received[30], 1);
  c->OnNotify = [](TNode*, TzdComponent*, TzdNotifyOp aOp) {
    if (aOp == 31) throw EzdBaseException(9986);
  };
  // The exception of a receiver passes through NotifyDependents to its caller.
  EXPECT_THROW(a->NotifyDependents(31, nullptr), EzdBaseException);
  // The list's lock was released: linking still works from another thread.
  TzdTestThread other([&] { a->UnlinkComponent(c); });
  // The unlinking is done on another thread because a lock that its holder may enter again would
  // not show up as still held on this one.
  other.join();
  EXPECT_FALSE(a->HasDependent(c));
  a->Free();
  b->Free();
  c->Free();
}

// --- iteration and broadcast -----------------------------------------------------------------

class GraphTest : public ::testing::Test {
 protected:
  // Builds the triangle A, B, C with D behind C. The display names run against the names and mix
  // upper and lower case: a sort that minds letter case would put D before bravo. D has no display
  // name of its own and shows its name.
  void SetUp() override {
    a = Make<TNode>(u"A");
    b = Make<TNode>(u"B");
    c = Make<TOtherNode>(u"C");
    d = Make<TNode>(u"D");
    a->SetDisplayName(u"charlie");
    b->SetDisplayName(u"Alpha");
    c->SetDisplayName(u"bravo");
    a->LinkComponent(b);
    b->LinkComponent(c);
    a->LinkComponent(c);
    c->LinkComponent(d);  // reachable only through C
  }
  void TearDown() override {
    for (TNode* n : {a, b, c, d}) zdFree(n);
  }
  TNode* a = nullptr;
  TNode* b = nullptr;
  TNode* c = nullptr;
  TNode* d = nullptr;
};

TEST_F(GraphTest, IterationListsEachReachableComponentOnceByDisplayName) {
  TzdIterationListPtr list = a->IterateDependents();
  // The start is part of its own list, and the triangle does not make any component appear twice.
  EXPECT_EQ(Names(*list), (std::vector<std::u16string>{u"Alpha", u"bravo", u"charlie", u"D"}));
  TzdIterationListPtr fromD = d->IterateDependents();
  // Links have no direction, so the walk finds the same four from the far end.
  EXPECT_EQ(fromD->GetCount(), 4);
}

TEST_F(GraphTest, IgnoredClassesCutTheirSubgraph) {
  TzdIterationListPtr list = a->IterateDependentsEx({u"totherNODE"});
  // D is missing although its class is not ignored, because the way to it leads through C. Class
  // names are compared without regard to letter case.
  EXPECT_EQ(Names(*list), (std::vector<std::u16string>{u"Alpha", u"charlie"}));
}

TEST_F(GraphTest, ABroadcastReachesEveryComponentOnce) {
  a->Broadcast(4, nullptr);
  for (TNode* n : {a, b, c, d}) {
    EXPECT_EQ(n->Received[4], 1) << U8(n->GetName());
    // The sender gets its own broadcast as well, and receivers see the component that began it as
    // sender, not the neighbour that passed it on.
    EXPECT_EQ(n->Senders[4], std::vector<TzdComponent*>{a});
  }
  // The ignored class cuts a broadcast just as it cuts a list: C is left out, and D behind it is
  // not reached.
  a->Broadcast(5, nullptr, {u"TOtherNode"});
  EXPECT_EQ(a->Received[5], 1);
  EXPECT_EQ(b->Received[5], 1);
  EXPECT_EQ(c->Received[5], 0);
  EXPECT_EQ(d->Received[5], 0);
}

// A component that only counts what it is told (from any thread).
class TQuiet : public TzdRegisterableComponent {
  ZD_DECLARE_CLASS(TQuiet, TzdRegisterableComponent)
  explicit TQuiet(TzdCoreComponent* aOwner) : TzdRegisterableComponent(aOwner) {}
  void ComponentNotification(TzdComponent* aSender, TzdNotifyOp aOp, void* aParam) override {
    ++Told;
    TzdRegisterableComponent::ComponentNotification(aSender, aOp, aParam);
  }
  // Atomic because several threads notify the same component at once; the plain maps and vectors
  // of TNode would be a data race here.
  std::atomic<int> Told{0};
};

TEST(ComponentConcurrencyTest, WalksFromBothEndsWhileComponentsComeAndGo) {
  // A chain A - B - C - D walked from A and from D at the same time, while
  // a third thread links short-lived components to B and frees them.
  TQuiet* nodes[4];
  for (int i = 0; i < 4; ++i) nodes[i] = Make<TQuiet>(std::u16string(1, static_cast<char16_t>(u'A' + i)));
  // Each node is linked to the next, so the loop stops one short of the last.
  for (int i = 0; i < 3; ++i) nodes[i]->LinkComponent(nodes[i + 1]);
  std::atomic<bool> stop{false};
  // Starts above any length a list can have here, so the first walk already lowers it.
  std::atomic<int> shortest{100};
  auto walker = [&](TQuiet* aFrom) {
    for (int round = 0; round < 300; ++round) {
      TzdIterationListPtr list = aFrom->IterateDependents();
      int count = list->GetCount();
      int seen = shortest.load();
      // Lowers the shared minimum. A failed exchange loads the current value into seen, so the
      // loop tries again or ends once another thread has stored a value that is as small.
      while (count < seen && !shortest.compare_exchange_weak(seen, count)) {
      }
      aFrom->NotifyDependents(50, nullptr);
    }
  };
  TzdTestThread churn([&] {
    while (!stop.load()) {
      TQuiet* extra = Make<TQuiet>(u"X");
      // Linked to a node in the middle of the chain, so walks from either end come past it while
      // it appears and vanishes.
      extra->LinkComponent(nodes[1]);
      extra->Free();
    }
  });
  TzdTestThread fromA(walker, nodes[0]);
  TzdTestThread fromD(walker, nodes[3]);
  fromA.join();
  fromD.join();
  // Set after both walkers have finished, so components come and go for as long as the walks last.
  stop.store(true);
  churn.join();
  // A short-lived component may make a list longer than four, but none of the four permanent nodes
  // may be missed.
  EXPECT_GE(shortest.load(), 4);
  // What remains on B are the links to A and C; those to the short-lived components must all be
  // gone.
  EXPECT_EQ(nodes[1]->GetDependentCount(), 2);
  EXPECT_GE(nodes[3]->Told.load(), 300);
  for (TQuiet* n : nodes) n->Free();
}

// A log whose writing works on its own members, so that writing into a log
// that another thread has freed is seen by the address sanitizer.
class TBusyLog : public TzdBaseLog {
  ZD_DECLARE_CLASS(TBusyLog, TzdBaseLog)
  explicit TBusyLog(TzdCoreComponent* aOwner) : TzdBaseLog(aOwner) {}
  using TzdBaseLog::WriteString;
  void WriteBlock(const std::u16string& aMsg, const void*, int32_t, uint32_t, TzdLogPriority,
                  const std::u16string&, double, int32_t) override {
    Keep(aMsg);
  }
  void WriteString(const std::u16string& aMsg, uint32_t, TzdLogPriority, const std::u16string&, double,
                   int32_t) override {
    Keep(aMsg);
  }
  void WriteStrings(const TzdStringList& aStrings, uint32_t, TzdLogPriority, const std::u16string&, double,
                    int32_t) override {
    Keep(aStrings.GetText());
  }
  void Keep(const std::u16string& aMsg) {
    // Writes the member eight times per call, which lengthens the time in which a premature free
    // would be caught. Text has no lock, so just one thread may log here at a time.
    for (int i = 0; i < 8; ++i) Text = aMsg + u" written into a buffer of the log's own #" + zdIntToStr(i);
    // Counted after the writing, so a value above zero tells that at least one whole entry has
    // been written.
    Written.fetch_add(1);
  }
  std::u16string Text;
  std::atomic<int> Written{0};
};

// A component whose use touches its own members.
class TBusy : public TzdRegisterableComponent {
  ZD_DECLARE_CLASS(TBusy, TzdRegisterableComponent)
  explicit TBusy(TzdCoreComponent* aOwner) : TzdRegisterableComponent(aOwner) {}
  // Works on the component's own text for a while and counts at the end, in the same way as
  // TBusyLog::Keep.
  void Use() {
    for (int i = 0; i < 8; ++i) Scratch = GetDisplayName() + u" in use, round " + zdIntToStr(i);
    Used.fetch_add(1);
  }
  std::u16string Scratch;
  std::atomic<int> Used{0};
};

// Gives up after 200000 rounds, so a condition that does not come true lets the test go on instead
// of hanging. Callers cannot tell from the return that the condition holds.
void SpinUntil(const std::function<bool()>& aDone) {
  for (int i = 0; i < 200000 && !aDone(); ++i) std::this_thread::yield();
}

// One thread writes through a component's log and uses a component it looks
// up by its identifier, in a loop; another frees the log and the component
// again and again. The log and the component stay whole while they are in
// use: their destruction waits for the users of other threads.
TEST(ComponentConcurrencyTest, FreedLogsAndLookedUpComponentsStayWholeWhileInUse) {
  TLogged* source = Make<TLogged>(u"Source");
  source->SetEventLogEnabled(true);
  std::atomic<bool> stop{false};
  // Shared as an identifier and not as a pointer, so the user thread can find out that the
  // component is gone. Until the first one is stored, the lookup of kzdNoHandle answers an empty
  // result and the loop goes round.
  std::atomic<TzdHandle> target{kzdNoHandle};
  TzdTestThread writer([&] {
    while (!stop.load()) source->lcLog(u"an entry of some length", 1, lpInfo, u"c", 0, kzdLogNoBias);
  });
  TzdTestThread user([&] {
    while (!stop.load()) {
      try {
        // The pin lasts until the end of the if statement and keeps the component whole during
        // Use: a Free on another thread has to wait for it.
        if (TzdPinned<TzdComponent> c = TzdComponent::LookupByComponentID(target.load()))
          static_cast<TBusy*>(c.Get())->Use();
      } catch (const EzdInvalidCast&) {
        // freed meanwhile: the identifier is stale
      }
    }
  });
  for (int round = 0; round < 150; ++round) {
    TBusyLog* log = Make<TBusyLog>(u"Log");
    source->SetEventLog(log);
    TBusy* busy = Make<TBusy>(u"Busy");
    // Stored once the component is complete, because the other thread may use it at once.
    target.store(busy->GetComponentID());
    // Waits until both threads have reached the new objects, so that the frees below fall into a
    // time of use and not before it.
    SpinUntil([&] { return log->Written.load() > 0 && busy->Used.load() > 0; });
    log->Free();
    busy->Free();
    // When Free returns, the source must already have let go of the log, since the writer goes on
    // calling lcLog in the next round.
    EXPECT_EQ(source->GetEventLog(), nullptr);
  }
  // The writer works on source, so both threads are ended and joined before source is freed.
  stop.store(true);
  writer.join();
  user.join();
  source->Free();
}

// A log that is being destroyed is not taken: it would never tell the
// component of its end.
TEST(ComponentTest, ALogBeingDestroyedIsNotTaken) {
  TLogged* source = Make<TLogged>(u"Source");
  TNode* observer = Make<TNode>(u"Observer");
  TMemoryLog* log = Make<TMemoryLog>(u"Log");
  observer->LinkComponent(log);
  observer->OnNotify = [&](TNode*, TzdComponent* aSender, TzdNotifyOp aOp) {
    // Runs inside log->Free(), at the moment the log tells its dependents that it is going away.
    // The call is no error, but source must still have no log afterwards.
    if (aOp == kzdNotifyDestroying && aSender == log) source->SetEventLog(log);
  };
  log->Free();
  EXPECT_EQ(source->GetEventLog(), nullptr);
  source->Free();
  observer->Free();
}

// Walks sort the components they list by name while another thread renames
// them: names are read as copies taken under their lock.
TEST(ComponentConcurrencyTest, WalksReadNamesWhileTheyChange) {
  TNode* nodes[4];
  for (int i = 0; i < 4; ++i) nodes[i] = Make<TNode>(u"Node_" + zdIntToStr(i));
  for (int i = 0; i < 3; ++i) nodes[i]->LinkComponent(nodes[i + 1]);
  std::atomic<bool> stop{false};
  TzdTestThread renamer([&] {
    for (int round = 0; !stop.load(); ++round) {
      TNode* n = nodes[round % 4];
      // The long text needs memory on the heap, so reading it without the lock while it is
      // replaced would touch freed memory.
      n->SetName(u"Renamed_component_with_a_long_name_" + zdIntToStr(round));
      // Every third round clears the display name, so that the walks also take the way that falls
      // back to the component's name.
      n->SetDisplayName(round % 3 == 0 ? std::u16string() : u"Display name long enough for the heap " + zdIntToStr(round));
      n->SetDisplayCategory(u"Category long enough for the heap " + zdIntToStr(round));
    }
  });
  for (int round = 0; round < 300; ++round) {
    TzdIterationListPtr list = nodes[round % 4]->IterateDependents();
    // Renaming may change the order of the list but not its members, so the count is the same in
    // each round.
    EXPECT_EQ(list->GetCount(), 4);
    for (int i = 0; i < list->GetCount(); ++i) list->GetComponent(i)->GetDisplayCategory();
  }
  stop.store(true);
  renamer.join();
  for (TNode* n : nodes) n->Free();
}

TEST(IterationListTest, ComponentsWithTheSameDisplayNameAreAllListed) {
  TNode* a = zdCreate<TNode>(nullptr);
  TNode* b = zdCreate<TNode>(nullptr);
  TNode* c = zdCreate<TNode>(nullptr);
  a->LinkComponent(b);
  b->LinkComponent(c);
  TzdIterationListPtr list = a->IterateDependents();
  // All three are unnamed and show the class name TNode, so a list that took equal display names
  // for the same component would hold just one.
  EXPECT_EQ(list->GetCount(), 3);
  c->Broadcast(40, nullptr);
  EXPECT_EQ(a->Received[40], 1);
  a->Free();
  b->Free();
  c->Free();
}

class TPickyList : public TzdIterationList {
 protected:
  // Asked for the components the walk comes to; answering false keeps the component out and ends
  // the walk in its direction.
  bool Accept(TzdComponent* aComponent) override { return aComponent->GetName() != u"B"; }
};

TEST(IterationListTest, ARefusedComponentIsNotWalkedThrough) {
  TNode* a = Make<TNode>(u"A");
  TNode* b = Make<TNode>(u"B");
  TNode* c = Make<TNode>(u"C");
  a->LinkComponent(b);
  b->LinkComponent(c);
  // The caller supplies the function that makes the list, which puts the override of Accept in
  // force for the whole walk. C would be accepted but is not reached, because it lies behind B.
  TzdIterationListPtr list = a->IterateDependents([]() -> TzdIterationList* { return zdCreate<TPickyList>(); });
  EXPECT_EQ(Names(*list), std::vector<std::u16string>{u"A"});
  a->Free();
  b->Free();
  c->Free();
}

// --- identity, info and names ---------------------------------------------------------------------

TEST(ComponentTest, IdentifiersAreLiveHandlesNotAddresses) {
  TNode* a = Make<TNode>(u"A");
  const TzdHandle id = a->GetComponentID();
  EXPECT_NE(id, kzdNoHandle);
  EXPECT_NE(id, reinterpret_cast<uintptr_t>(a));
  EXPECT_EQ(TzdComponent::LookupByComponentID(id).Get(), a);
  // The reserved value kzdNoHandle gives an empty result without an error, whereas a number that
  // is not a live handle raises, be it an address or the identifier of a freed component.
  EXPECT_FALSE(TzdComponent::LookupByComponentID(kzdNoHandle));
  EXPECT_THROW(TzdComponent::LookupByComponentID(reinterpret_cast<uintptr_t>(a)), EzdInvalidCast);
  a->Free();
  EXPECT_THROW(TzdComponent::LookupByComponentID(id), EzdInvalidCast);
}

TEST(ComponentTest, CreateInstanceServesOnlyTheComponentInfo) {
  TNode* a = Make<TNode>(u"A");
  a->SetDisplayCategory(u"Engines");
  a->Stats = {{u"Reads", u"12"}, {u"Writes", u"3"}};
  // Set to something other than null, so the checks show that a failing call clears the output.
  void* raw = reinterpret_cast<void*>(1);
  const TzdInterfaceID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // The interface asked for is a valid one; it is the unknown class identifier that makes the call
  // fail.
  EXPECT_EQ(a->zdcCreateInstance(nullptr, other, nullptr, IzdComponentInfo31000::IID, &raw), kzdE_NOTIMPL);
  EXPECT_EQ(raw, nullptr);
  // An outer object is not supported.
  TzdInterfaceRef<IzdInterface> outer(static_cast<IzdInterface*>(zdCreate<TzdInterfacedObject>()));
  EXPECT_EQ(a->zdcCreateInstance(nullptr, kzdComponentInfoClassID, outer.Get(), IzdComponentInfo31000::IID, &raw),
            kzdE_NOTIMPL);
  EXPECT_EQ(raw, nullptr);
  ASSERT_EQ(a->zdcCreateInstance(nullptr, kzdComponentInfoClassID, nullptr, IzdComponentInfo31000::IID, &raw),
            kzdS_OK);
  auto info = TzdInterfaceRef<IzdComponentInfo31000>::Adopt(static_cast<IzdComponentInfo31000*>(raw));
  EXPECT_EQ(info->GetClassName(), u"TNode");
  EXPECT_EQ(info->GetName(), u"A");
  EXPECT_EQ(info->GetDisplayName(), u"A");
  EXPECT_EQ(info->GetDisplayCategory(), u"Engines");
  // The two lists match index by index: Reads belongs to 12 and Writes to 3.
  EXPECT_EQ(info->GetStatsCaptions(), (TzdUnicodeStrings{u"Reads", u"Writes"}));
  EXPECT_EQ(info->GetStatsValues(), (TzdUnicodeStrings{u"12", u"3"}));
  EXPECT_TRUE(a->UIStatsVisible());
  // The info object is made once.
  EXPECT_EQ(a->GetComponentInfo().Get(), info.Get());
  const TzdInterfaceID unknown = {9, 9, 9, {9, 9, 9, 9, 9, 9, 9, 9}};
  // The class is known this time but the interface is not, which gives a different code from the
  // unknown class above.
  EXPECT_EQ(a->zdcCreateInstance(nullptr, kzdComponentInfoClassID, nullptr, unknown, &raw), kzdE_NOINTERFACE);
  // Once the component is gone the info answers nothing.
  a->Free();
  EXPECT_EQ(info->GetName(), u"");
  EXPECT_TRUE(info->GetStatsCaptions().empty());
}

TEST(ComponentTest, TheInfoObjectIsMadeOnceUnderConcurrentRequests) {
  for (int round = 0; round < 20; ++round) {
    TNode* a = Make<TNode>(u"A");
    // Addresses for comparison, taken while the component is alive. They carry no reference, so
    // they must not be used after the component is freed.
    IzdComponentInfo31000* seen[4] = {};
    std::vector<TzdTestThread> threads;
    // The index is copied because the loop goes on changing it while the threads start. Each
    // thread writes its own element, so the array needs no lock.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = a->GetComponentInfo().Get(); });
    for (TzdTestThread& t : threads) t.join();
    for (int i = 1; i < 4; ++i) EXPECT_EQ(seen[i], seen[0]);
    a->Free();
  }
}

TEST(ComponentTest, DisplayNamesFallBackAndAreStoredOnlyWhenTheyDiffer) {
  TNode* a = zdCreate<TNode>(nullptr);
  // Without a display name the component's name is shown, and without that the name of its class.
  EXPECT_EQ(a->GetDisplayName(), u"TNode");
  a->SetName(u"Engine");
  EXPECT_EQ(a->GetDisplayName(), u"Engine");
  // Differs from the name in letter case alone, so it counts as the default and is not stored. The
  // same goes for "tnode" and the class name below.
  a->SetDisplayName(u"ENGINE");
  EXPECT_FALSE(a->IsDisplayNameStored());
  a->SetDisplayName(u"tnode");
  EXPECT_FALSE(a->IsDisplayNameStored());
  a->SetDisplayName(u"Main engine");
  EXPECT_TRUE(a->IsDisplayNameStored());
  EXPECT_EQ(a->GetDisplayName(), u"Main engine");
  EXPECT_EQ(a->GetVersion().substr(0, 7), u"4.1100 ");
  EXPECT_EQ(a->GetDisplayOnlyValue(u"Anything"), u"(not implemented)");
  // A name with a space in it is refused with the same exception type as a duplicate name.
  EXPECT_THROW(a->SetName(u"not valid"), EzdComponentError);
  a->Free();
}

TEST(ComponentTest, FindClassRecursiveWalksUpTheClasses) {
  zdRegisterClass(TNodeEditor::ClassInfo());
  TOtherNode* c = Make<TOtherNode>(u"C");
  // The search begins with the component's own class, finds no TOtherNodeEditor and goes on to the
  // parent, where TNode and Editor give TNodeEditor.
  EXPECT_EQ(c->FindClassRecursive(u"Editor"), &TNodeEditor::ClassInfo());
  EXPECT_EQ(c->FindClassRecursive(u"Viewer"), nullptr);
  // The registration holds for the whole process, so it is taken back before the test ends.
  zdUnregisterClass(TNodeEditor::ClassInfo());
  EXPECT_EQ(c->FindClassRecursive(u"Editor"), nullptr);
  c->Free();
}

TEST(ComponentTest, ExceptionDataDescribesTheComponent) {
  TNode* a = Make<TNode>(u"A");
  a->SetDisplayName(u"The A");
  a->Stats = {{u"Reads", u"12"}};
  auto container = zdNewExceptionDataContainer(u"ExceptionData", nullptr);
  a->FillExceptionData(*container, false);
  const std::u16string dump = container->ToString();
  EXPECT_NE(dump.find(u"ClassName: TNode"), std::u16string::npos) << U8(dump);
  EXPECT_NE(dump.find(u"DisplayName: The A"), std::u16string::npos) << U8(dump);
  // Each statistics row appears in the dump as its caption followed by its value.
  EXPECT_NE(dump.find(u"Reads: 12"), std::u16string::npos) << U8(dump);
  a->Free();
}

// --- errors -------------------------------------------------------------------------------------------

TEST(ComponentTest, ErrorsUseTheClassExceptionAndTheComponentName) {
  TLogged* c = Make<TLogged>(u"Engine1");
  try {
    // The text is a format string with its arguments. The exception type follows from the class of
    // the component, here the one for loggable components.
    c->RaiseError(u"Bad %s", {u"thing"});
    FAIL();
  } catch (const EzdLoggableComponentException& e) {
    EXPECT_EQ(e.Message(), u"KavroDB: Engine1: Bad thing [no error code]");
  }
  try {
    c->RaiseError(10024, u"Missing");
    FAIL();
  } catch (const EzdLoggableComponentException& e) {
    EXPECT_EQ(e.GetErrorCode(), 10024u);
    // The code is shown in hexadecimal and decimal: $2728 is 10024.
    EXPECT_EQ(e.Message(), u"KavroDB: Engine1: Missing [$2728/10024]");
  }
  // Zero means success; any other code tested here raises.
  EXPECT_NO_THROW(c->CheckError(0));
  EXPECT_THROW(c->CheckError(9986), EzdLoggableComponentException);
  TNode* unnamed = zdCreate<TNode>(nullptr);
  try {
    unnamed->RaiseError(9986);
    FAIL();
  } catch (const EzdRegisterableComponentException& e) {
    // An unnamed component is described by its class. The 35 characters compared end right before
    // the text for the code, which is left out of the check.
    EXPECT_EQ(e.Message().substr(0, 35), u"KavroDB: <unnamed TNode instance>: ");
  }
  unnamed->Free();
  c->Free();
}

// --- the component class registry ------------------------------------------------------------------------

TEST(ComponentRegistryTest, ClassesAreFoundListedByAncestryAndRefusedTwice) {
  // Registers in a list that the whole process shares. Since a class is refused the second time,
  // the test must take all three out again at its end.
  TNode::ClassInfo().RegisterComponentClass();
  TOtherNode::ClassInfo().RegisterComponentClass();
  TUnrelated::ClassInfo().RegisterComponentClass();
  EXPECT_EQ(TzdRegisterableComponentClassInfo::FindRegisteredClass(u"TOTHERNODE"), &TOtherNode::ClassInfo());
  try {
    TNode::ClassInfo().RegisterComponentClass();
    FAIL();
  } catch (const EzdRegisterableComponentException& e) {
    EXPECT_EQ(e.Message(), u"KavroDB: The class \"TNode\" is already registered [no error code]");
  }
  TzdStringList list;
  TNode::ClassInfo().GetRegisteredClasses(list);
  // A class lists itself and its registered descendants. TUnrelated shares just the base class and
  // is missing.
  EXPECT_EQ(list.GetText(), u"TNode\r\nTOtherNode\r\n");
  TOtherNode::ClassInfo().GetRegisteredClasses(list);
  // The list is filled anew by each call: TNode from the call before is gone.
  EXPECT_EQ(list.GetText(), u"TOtherNode\r\n");
  TzdRegisterableComponent::ClassInfo().GetRegisteredClasses(list);
  // Counts whatever is registered below the common base, so a class left behind by another test
  // would break this check.
  EXPECT_EQ(list.Count(), 3);
  // A registered class makes its components by name.
  auto* found = TzdRegisterableComponentClassInfo::FindRegisteredClass(u"tunrelated");
  ASSERT_NE(found, nullptr);
  TzdCoreComponent* made = found->CreateInstance(nullptr);
  EXPECT_EQ(std::u16string(made->ClassName()), u"TUnrelated");
  made->Free();
  for (const TzdRegisterableComponentClassInfo* info :
       {static_cast<const TzdRegisterableComponentClassInfo*>(&TNode::ClassInfo()),
        static_cast<const TzdRegisterableComponentClassInfo*>(&TOtherNode::ClassInfo()),
        static_cast<const TzdRegisterableComponentClassInfo*>(&TUnrelated::ClassInfo())}) {
    // Unregistered through the common base type, which is why the array needs the casts: the class
    // infos differ in type.
    info->UnregisterComponentClass();
  }
  EXPECT_EQ(TzdRegisterableComponentClassInfo::FindRegisteredClass(u"TNode"), nullptr);
  TNode::ClassInfo().GetRegisteredClasses(list);
  EXPECT_EQ(list.Count(), 0);
  // An abstract class can be asked for an instance, but it raises instead of making one.
  EXPECT_THROW(TzdBaseLog::ClassInfo().CreateInstance(nullptr), EzdAbstractError);
}

// --- logs ----------------------------------------------------------------------------------------------------

TEST(LoggableComponentTest, LogsOnlyWhenEnabledAndForgetsAFreedLog) {
  TLogged* c = Make<TLogged>(u"C");
  TMemoryLog* log = Make<TMemoryLog>(u"Log");
  // Neither a log nor the switch is there yet, so the entry is dropped without an error.
  c->lcLog(u"lost", 1, lpInfo, u"default", 0, kzdLogNoBias);
  c->SetEventLog(log);
  EXPECT_TRUE(c->HasDependent(log));
  // Having a log is not enough. The switch is still off, so nothing is passed on.
  c->lcLog(u"off", 1, lpInfo, u"default", 0, kzdLogNoBias);
  EXPECT_TRUE(log->Entries.empty());
  c->SetEventLogEnabled(true);
  c->lcLog(u"plain", 7, lpWarn, u"cat", 0, kzdLogNoBias);
  c->lcLog(u"n=%d", {5}, 8, lpInfo, u"cat", 0, kzdLogNoBias);
  TzdStringList lines;
  lines.Add(u"x");
  c->lcLog(lines, 9, lpDebug, u"cat", 0, kzdLogNoBias);
  c->lcLogs(u"block", "abc", 3, 10, lpError, u"cat", 0, kzdLogNoBias);
  ASSERT_EQ(log->Entries.size(), 4u);
  EXPECT_EQ(log->Entries[0].Msg, u"plain");
  EXPECT_EQ(log->Entries[0].Number, 7u);
  EXPECT_EQ(log->Entries[0].Priority, lpWarn);
  // The arguments are put into the text before the log gets it.
  EXPECT_EQ(log->Entries[1].Msg, u"n=5");
  EXPECT_EQ(log->Entries[2].Msg, u"x\r\n");
  EXPECT_EQ(log->Entries[3].Msg, u"block +3");
  log->SetEnabled(true);
  EXPECT_TRUE(log->GetEnabled());
  // The log goes first here. Its link to the component is what lets the component hear of this and
  // clear its pointer, so the call of lcLog below has no effect.
  log->Free();
  EXPECT_EQ(c->GetEventLog(), nullptr);
  EXPECT_EQ(c->GetDependentCount(), 0);
  c->lcLog(u"after", 1, lpInfo, u"default", 0, kzdLogNoBias);
  void* raw = nullptr;
  ASSERT_EQ(c->zdcCreateInstance(nullptr, kzdComponentInfoClassID, nullptr, IzdLoggableComponentInfo31000::IID, &raw),
            kzdS_OK);
  auto info = TzdInterfaceRef<IzdLoggableComponentInfo31000>::Adopt(static_cast<IzdLoggableComponentInfo31000*>(raw));
  // The switch is kept apart from the log: it is still on although there is no log left and so no
  // info for one.
  EXPECT_TRUE(info->GetLogEnabled());
  EXPECT_FALSE(info->GetEventLogInfo());
  c->Free();
}

TEST(LoggableComponentTest, TheInfoReachesTheLogsInfo) {
  TLogged* c = Make<TLogged>(u"C");
  TMemoryLog* log = Make<TMemoryLog>(u"TheLog");
  c->SetEventLog(log);
  auto info = c->GetComponentInfo().Query<IzdLoggableComponentInfo31000>();
  ASSERT_TRUE(info);
  // The way from a component's info to that of its log, without touching the log component itself.
  TzdInterfaceRef<IzdComponentInfo31000> logInfo = info->GetEventLogInfo();
  ASSERT_TRUE(logInfo);
  EXPECT_EQ(logInfo->GetName(), u"TheLog");
  c->Free();
  log->Free();
}

// --- settings streams ----------------------------------------------------------------------------------------------

TEST(ComponentSettingsTest, AComponentWritesVersionAndNameAndChecksTheName) {
  TNode* a = Make<TNode>(u"Alpha");
  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    a->SaveSettingsToStream(writer);
  }
  {
    stream.SetPosition(0);
    TzdReader reader(stream);
    // A block begins with its version and then the name of the component that wrote it.
    EXPECT_EQ(reader.ReadInteger(), 1);
    EXPECT_EQ(reader.ReadString(), u"Alpha");
  }
  stream.SetPosition(0);
  {
    TzdReader reader(stream);
    EXPECT_NO_THROW(a->LoadSettingsFromStream(reader));
  }
  TNode* b = Make<TNode>(u"Beta");
  stream.SetPosition(0);
  {
    TzdReader reader(stream);
    // The stream is valid but carries the name Alpha, so Beta must not take settings that belong
    // to another component.
    EXPECT_THROW(b->LoadSettingsFromStream(reader), EzdAssertionFailed);
  }
  TNode* unnamed = zdCreate<TNode>(nullptr);
  {
    TzdMemoryStream other;
    TzdWriter writer(other);
    // A block can be matched to its component by name alone, so a component without one cannot be
    // saved.
    EXPECT_THROW(unnamed->SaveSettingsToStream(writer), EzdAssertionFailed);
  }
  TzdMemoryStream wrongVersion;
  {
    TzdWriter writer(wrongVersion);
    writer.WriteInteger(int32_t{2});
    // The name fits the component that loads, so the error can come from nothing but the version.
    writer.WriteString(u"Beta");
  }
  wrongVersion.SetPosition(0);
  {
    TzdReader reader(wrongVersion);
    try {
      b->LoadSettingsFromStream(reader);
      FAIL();
    } catch (const EzdComponentException& e) {
      EXPECT_EQ(e.GetErrorCode(), 15498u);
    }
  }
  a->Free();
  b->Free();
  unnamed->Free();
}

class TSettingsNode : public TzdStateComponent {
  ZD_DECLARE_CLASS(TSettingsNode, TzdStateComponent)
  explicit TSettingsNode(TzdCoreComponent* aOwner) : TzdStateComponent(aOwner) {}
  // Goes up after the base class has read the block, so a block that is refused is not counted.
  int Loads = 0;
  void LoadSettingsFromStream(TzdReader& aReader) override {
    TzdStateComponent::LoadSettingsFromStream(aReader);
    ++Loads;
  }
};

TEST(ComponentSettingsTest, AVersion2StreamSkipsTheBlocksOfUnknownNames) {
  TSettingsNode* a = Make<TSettingsNode>(u"A");
  TSettingsNode* b = Make<TSettingsNode>(u"B");
  a->LinkComponent(b);
  a->SetEventLogEnabled(true);
  TzdMemoryStream stream;
  {
    TzdIterationListPtr list = a->IterateDependents();
    TzdWriter writer(stream);
    list->SaveSettingsToStream(writer);
  }
  // A stream with a block for a name that is not in the list, between the
  // two known ones: hand-made from the saved one.
  TzdMemoryStream edited;
  {
    stream.SetPosition(0);
    TzdReader reader(stream);
    TzdWriter writer(edited);
    // The saved stream holds the version 2 and then a list in which each component has its name,
    // the size of its block as a 64-bit number and the block itself.
    EXPECT_EQ(reader.ReadInteger(), 2);
    writer.WriteInteger(int32_t{2});
    reader.ReadListBegin();
    writer.WriteListBegin();
    bool ghostWritten = false;
    while (!reader.EndOfList()) {
      std::u16string name = reader.ReadString();
      int64_t size = reader.ReadInt64();
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      reader.Read(bytes.data(), static_cast<int32_t>(size));
      writer.WriteString(u"b" == name || u"B" == name ? u"b" : name);  // letter case ignored when read
      // The type of the argument matters: size is a 64-bit value and is read back with ReadInt64,
      // while the version is written as 32 bits.
      writer.WriteInteger(size);
      writer.Write(bytes.data(), static_cast<int32_t>(size));
      if (!ghostWritten) {
        // Five bytes that are no settings block. The loader can get past them by trusting the size
        // in front of them and not by reading them.
        const uint8_t garbage[5] = {0xFF, 0x00, 0x13, 0x37, 0x01};
        writer.WriteString(u"Ghost");
        writer.WriteInteger(int64_t{5});
        writer.Write(garbage, 5);
        ghostWritten = true;
      }
    }
    reader.ReadListEnd();
    writer.WriteListEnd();
  }
  // Switched off after saving, so finding it on again at the end shows that the value came from
  // the stream.
  a->SetEventLogEnabled(false);
  edited.SetPosition(0);
  {
    TzdIterationListPtr list = a->IterateDependents();
    TzdReader reader(edited);
    list->LoadSetttingsFromStream(reader);
    // Nothing may be left over: the loader has to read past the foreign block and also take in the
    // end of the list.
    EXPECT_EQ(reader.BytesLeft(), 0);
  }
  EXPECT_EQ(a->Loads, 1);
  EXPECT_EQ(b->Loads, 1);
  EXPECT_TRUE(a->GetEventLogEnabled());
  a->Free();
  b->Free();
}

TEST(ComponentSettingsTest, AVersion2BlockLongerThanTheStreamIsRefused) {
  TSettingsNode* a = Make<TSettingsNode>(u"A");
  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    writer.WriteInteger(int32_t{2});
    writer.WriteListBegin();
    writer.WriteString(u"A");
    // Announces 1,099,511,627,776 bytes with none following. The size must be held against what
    // the stream still has before the component is asked to load.
    writer.WriteInteger(int64_t{1} << 40);
  }
  stream.SetPosition(0);
  TzdIterationListPtr list = a->IterateDependents();
  TzdReader reader(stream);
  EXPECT_THROW(list->LoadSetttingsFromStream(reader), EzdReadError);
  EXPECT_EQ(a->Loads, 0);
  a->Free();
}

TEST(ComponentSettingsTest, AVersion1StreamLoadsInLineOrderAndRefusesUnknownNames) {
  TSettingsNode* a = Make<TSettingsNode>(u"A");
  TSettingsNode* b = Make<TSettingsNode>(u"B");
  a->LinkComponent(b);
  b->SetEventLogEnabled(true);
  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    writer.WriteInteger(int32_t{1});
    // Version 1 starts with all names in one string, one per line, and then has the blocks in the
    // same order without sizes. B stands first here, so its block must be written first, although
    // A comes first in the list.
    writer.WriteString(u"B\r\nA");
    b->SaveSettingsToStream(writer);
    a->SaveSettingsToStream(writer);
  }
  // Turned off so that the final check cannot pass on the old value.
  b->SetEventLogEnabled(false);
  stream.SetPosition(0);
  {
    TzdIterationListPtr list = a->IterateDependents();
    TzdReader reader(stream);
    list->LoadSetttingsFromStream(reader);
  }
  EXPECT_TRUE(b->GetEventLogEnabled());
  EXPECT_EQ(a->Loads, 1);
  // Without sizes a foreign block cannot be skipped, so an unknown name is an error here. The
  // second text differs from A in letter case alone and is refused as well, whereas a version 2
  // stream takes b for B.
  for (const char16_t* names : {u"A\r\nNobody", u"a"}) {
    TzdMemoryStream bad;
    {
      TzdWriter writer(bad);
      writer.WriteInteger(int32_t{1});
      writer.WriteString(names);
      a->SaveSettingsToStream(writer);
    }
    bad.SetPosition(0);
    TzdIterationListPtr list = a->IterateDependents();
    TzdReader reader(bad);
    try {
      list->LoadSetttingsFromStream(reader);
      FAIL();
    } catch (const EzdComponentException& e) {
      EXPECT_EQ(e.GetErrorCode(), 15498u);
    }
  }
  TzdMemoryStream version3;
  {
    TzdWriter writer(version3);
    // Versions 1 and 2 can be loaded. Any content after a 3 does not matter, since the number
    // alone is refused.
    writer.WriteInteger(int32_t{3});
  }
  version3.SetPosition(0);
  TzdIterationListPtr list = a->IterateDependents();
  TzdReader reader(version3);
  EXPECT_THROW(list->LoadSetttingsFromStream(reader), EzdComponentException);
  a->Free();
  b->Free();
}

// --- helpers ------------------------------------------------------------------------------------------------------

TEST(ComponentHelpersTest, ThousandsAndVersion) {
  EXPECT_EQ(zdFormatThousands(0), u"0");
  EXPECT_EQ(zdFormatThousands(1234567), u"1,234,567");
  // The sign stands before the first group and is not counted as a digit, so no separator follows
  // it directly.
  EXPECT_EQ(zdFormatThousands(-9876543210), u"-9,876,543,210");
  // The largest 64-bit value has 19 digits, which makes one leading digit, six groups of three and
  // six separators.
  EXPECT_EQ(zdFormatThousands(INT64_MAX), u"9,223,372,036,854,775,807");
  EXPECT_EQ(zdComponentVersionText().substr(0, 7), u"4.1100 ");
}

}  // namespace
