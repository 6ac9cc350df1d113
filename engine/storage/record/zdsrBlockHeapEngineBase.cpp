/*
 * Turns the block heap engine named by a descriptor into a registered class, which then either
 * checks the descriptor or creates the engine, and supplies the parts concrete block heaps share.
 * Checking and creation both go through FindClass and differ only in what they ask of the class
 * found. Startup registers the base class and shutdown drops the registry that GetList exposes.
 * TzdHeapFault keeps a failed lookup as data: Set records it, and Raise later throws it if the
 * caller needs the exception.
 */
#include "engine/storage/record/zdsrBlockHeapEngineBase.h"

namespace {

constexpr char16_t kKind[] = u"BlockHeap";

// The registry of block heap engine classes.
TzdStringList* gBlockHeapEngines = nullptr;

const TzdBlockHeapEngineClassInfo& FindClass(const TzdBaseBlockHeapDescriptor* aDescriptor) {
  return zdFindSubEngineClass<TzdBlockHeapEngineClassInfo, EzdBaseBlockHeapEngineException>(
      TzdBaseBlockHeapEngine::ClassInfo(), kKind, aDescriptor->GetBlockHeapEngine());
}

constexpr const TzdUnit* kUsesBlockHeapEngineBase[] = {&zdsrSubEngineBaseUnit};

}  // namespace

// ---------------------------------------------------------------------------
// TzdHeapFault

void TzdHeapFault::Set(TRaiser aRaiser, uint32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) {
  // Code 0 marks an empty fault, so a failure recorded with it would read as none.
  zdAssert(aRaiser != nullptr && aCode != 0 && aArgs.size() <= std::size(hfArgs), u"zdsrBlockHeapEngineBase");
  hfCode = aCode;
  hfRaiser = aRaiser;
  hfFormat = aFormat;
  hfArgCount = 0;
  // Counting from 0 lets a fault be reused: after three arguments and then one, hfArgs[1] and
  // hfArgs[2] hold old values, but hfArgCount is 1 and Raise passes hfArgs[0] alone.
  for (const TzdFormatArg& arg : aArgs) hfArgs[hfArgCount++] = arg;
}

void TzdHeapFault::Raise() const {
  zdAssert(hfCode != 0, u"zdsrBlockHeapEngineBase");
  // A braced list has its length fixed at compile time, so each count needs its own call; Set
  // admits at most three, which the default case takes.
  switch (hfArgCount) {
    case 0:
      hfRaiser(hfCode, hfFormat, {});
      break;
    case 1:
      hfRaiser(hfCode, hfFormat, {hfArgs[0]});
      break;
    case 2:
      hfRaiser(hfCode, hfFormat, {hfArgs[0], hfArgs[1]});
      break;
    default:
      hfRaiser(hfCode, hfFormat, {hfArgs[0], hfArgs[1], hfArgs[2]});
      break;
  }
  // A raiser that came back is a fault of the code that set it.
  zdAssertionFailure(u"a heap fault's raiser returned", u"zdsrBlockHeapEngineBase", __LINE__);
}

// ---------------------------------------------------------------------------
// TzdBaseBlockHeapEngine

TzdBaseBlockHeapEngine::TzdBaseBlockHeapEngine(const TzdBaseBlockHeapDescriptor* aDescriptor, int32_t aTableVersion,
                                               uint16_t aHeaderSize, uint32_t aBlockSize)
    : TzdBaseSubEngine(aDescriptor != nullptr ? aDescriptor->GetID() : 0, aTableVersion),
      bbheBlockSize(aBlockSize),
      bbheHeaderSize(aHeaderSize) {}

TzdStringList** TzdBaseBlockHeapEngine::GetList() { return &gBlockHeapEngines; }

void TzdBaseBlockHeapEngine::CheckValidTable(TzdBaseTableDescriptor*) {}

void TzdBaseBlockHeapEngine::CheckValidDescriptor(const TzdBaseBlockHeapDescriptor*) {}

uint8_t* TzdBaseBlockHeapEngine::FindSegment(void* aBlock, uint32_t aSegment, uint16_t& aSegmentSize,
                                             TzdHeapFault& aFault) {
  // Cleared first, so that a code left by an earlier lookup is not taken for this one's when
  // GetSegment succeeds.
  aFault.Clear();
  return GetSegment(aBlock, aSegment, aSegmentSize);
}

void TzdBaseBlockHeapEngine::CheckValidBaseFromDescriptor(const TzdBaseBlockHeapDescriptor* aDescriptor) {
  if (aDescriptor == nullptr) return;
  FindClass(aDescriptor).CheckValidDescriptor(aDescriptor);
}

TzdBaseBlockHeapEngine* TzdBaseBlockHeapEngine::CreateEngine(const TzdBaseBlockHeapDescriptor* aDescriptor,
                                                             uint32_t aBlockSize, uint16_t aHeaderSize,
                                                             int32_t aTableVersion) {
  if (aDescriptor == nullptr) return nullptr;
  // Create takes the three numbers in the reverse order of this method's parameters; they are all
  // integers, so a swap would compile.
  return FindClass(aDescriptor).Create(aDescriptor, aTableVersion, aHeaderSize, aBlockSize);
}

void TzdBaseBlockHeapEngine::DoChanged(void* aBlock, uint16_t aSegmentCount, uint16_t aReclaimable,
                                       uint16_t aChunkCapacity) {
  // Calling an empty std::function throws, hence the test.
  if (bbheOnChanged) bbheOnChanged(aBlock, aSegmentCount, aReclaimable, aChunkCapacity);
}

void zdsrBlockHeapEngineBaseStartup() {
  TzdBaseSubEngine::RegisterBaseClass(TzdBaseBlockHeapEngine::ClassInfo());
}

void zdsrBlockHeapEngineBaseShutdown() {
  TzdBaseSubEngine::UnregisterBaseClass(TzdBaseBlockHeapEngine::ClassInfo());
  delete gBlockHeapEngines;
  gBlockHeapEngines = nullptr;
}

constinit const TzdUnit zdsrBlockHeapEngineBaseUnit{u"zdsrBlockHeapEngineBase", &zdsrBlockHeapEngineBaseStartup,
                                                    &zdsrBlockHeapEngineBaseShutdown, kUsesBlockHeapEngineBase};
