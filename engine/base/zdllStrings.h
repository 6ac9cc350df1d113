// The string list that engine code builds on where a list of texts with an
// optional object per line is needed (name=value lists, sorted name lists).
// Comparison is ordinal: case-sensitive by code unit, or folding only the
// letters a to z; no locale is involved.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class TzdDuplicates { dupIgnore, dupAccept, dupError };

class TzdStringList {
 public:
  TzdStringList() = default;
  TzdStringList(const TzdStringList&) = default;
  TzdStringList& operator=(const TzdStringList&) = default;
  virtual ~TzdStringList() = default;

  int Count() const { return static_cast<int>(slItems.size()); }
  const std::u16string& Get(int aIndex) const;
  void Put(int aIndex, const std::u16string& aText);
  void* GetObject(int aIndex) const;
  void PutObject(int aIndex, void* aObject);

  // Adds a line; in a sorted list it goes to its place and the duplicates
  // rule applies (dupIgnore returns the existing index).
  virtual int Add(const std::u16string& aText) { return AddObject(aText, nullptr); }
  virtual int AddObject(const std::u16string& aText, void* aObject);
  void AddStrings(const TzdStringList& aOther);
  void Insert(int aIndex, const std::u16string& aText) { InsertObject(aIndex, aText, nullptr); }
  void InsertObject(int aIndex, const std::u16string& aText, void* aObject);
  virtual void Delete(int aIndex);
  virtual void Clear();
  void Exchange(int aIndex1, int aIndex2);
  void Move(int aCurIndex, int aNewIndex);
  void Assign(const TzdStringList& aOther);

  int IndexOf(std::u16string_view aText) const;
  int IndexOfObject(const void* aObject) const;
  // Binary search of a sorted list: true and the index of a match, or false
  // and the insertion index.
  virtual bool Find(std::u16string_view aText, int& aIndex) const;

  // name=value access.
  int IndexOfName(std::u16string_view aName) const;
  std::u16string GetName(int aIndex) const;
  std::u16string GetValueFromIndex(int aIndex) const;
  std::u16string GetValue(std::u16string_view aName) const;
  // Sets the value of the first line with that name, adds a line when there
  // is none, and deletes the line when the value is empty.
  void SetValue(std::u16string_view aName, std::u16string_view aValue);
  char16_t GetNameValueSeparator() const { return slNameValueSeparator; }
  void SetNameValueSeparator(char16_t aSeparator) { slNameValueSeparator = aSeparator; }

  // Lines joined each followed by CR LF; setting splits at CR, LF or CR LF.
  std::u16string GetText() const;
  void SetText(std::u16string_view aText);

  bool GetSorted() const { return slSorted; }
  void SetSorted(bool aSorted);
  TzdDuplicates GetDuplicates() const { return slDuplicates; }
  void SetDuplicates(TzdDuplicates aDuplicates) { slDuplicates = aDuplicates; }
  bool GetCaseSensitive() const { return slCaseSensitive; }
  void SetCaseSensitive(bool aCaseSensitive);

  void Sort();
  void CustomSort(const std::function<int(const TzdStringList&, int, int)>& aCompare);

  // Three-way comparison of two lines (negative, 0, positive).
  virtual int CompareStrings(std::u16string_view a, std::u16string_view b) const;

  static int CompareOrdinal(std::u16string_view a, std::u16string_view b);
  static int CompareOrdinalIgnoreCase(std::u16string_view a, std::u16string_view b);

 protected:
  [[noreturn]] void IndexError(int aIndex) const;
  void CheckIndex(int aIndex) const;

 private:
  struct Item {
    std::u16string Text;
    void* Object = nullptr;
  };

  std::vector<Item> slItems;
  bool slSorted = false;
  bool slCaseSensitive = false;
  TzdDuplicates slDuplicates = TzdDuplicates::dupIgnore;
  char16_t slNameValueSeparator = u'=';
};
