/*
 * Implements the template value tree with a TableIndex, which searches a small array until more
 * than kSmall keys arrive and a map after that, and one KeyedTable template serving both the
 * unordered CTable and the ordered CRATable. A destroyed table gathers every child it owns,
 * replaced ones included, and frees each distinct pointer once.
 */
#include "server/web/templates/table.h"

#include <algorithm>
#include <functional>

namespace
{
	// Destroys each distinct non-null pointer once, so a child that a caller set
	// twice is not freed twice.
	void DestroyOnce(std::vector<ITable*>& tables)
	{
		// A row holds a handful of children: looking back over them costs less
		// than any set. Longer lists are sorted once.
		constexpr size_t kLookBack = 16;
		if (tables.size() <= kLookBack)
		{
			for (size_t i = 0; i < tables.size(); ++i)
			{
				ITable* table = tables[i];
				// For {a, b, a} the search in front of index 2 finds a at index 0, so a is deleted
				// only once.
				if (table != nullptr && std::find(tables.begin(), tables.begin() + static_cast<std::ptrdiff_t>(i), table) ==
						tables.begin() + static_cast<std::ptrdiff_t>(i))
					delete table;
			}
			tables.clear();
			return;
		}
		// Sorting puts equal pointers side by side so unique keeps one of each; a null that
		// survives is deleted harmlessly.
		std::sort(tables.begin(), tables.end(), std::less<ITable*>());
		tables.erase(std::unique(tables.begin(), tables.end()), tables.end());
		for (ITable* table : tables)
			delete table;
		tables.clear();
	}
}

ITable* TableIndex::Find(std::u16string_view key) const
{
	// small_ is in use exactly while big_ is empty; after the move to big_, small_ stays empty
	// until Clear.
	if (big_.empty())
	{
		for (const auto& entry : small_)
		{
			if (std::u16string_view(entry.first) == key)
				return entry.second;
		}
		return nullptr;
	}
	auto it = big_.find(key);
	return it == big_.end() ? nullptr : it->second;
}

ITable* TableIndex::Set(const std::u16string& key, ITable* child)
{
	if (big_.empty())
	{
		for (auto& entry : small_)
		{
			if (entry.first == key)
				return std::exchange(entry.second, child);
		}
		if (small_.size() < kSmall)
		{
			// One allocation for the first few keys of a row.
			if (small_.capacity() == 0)
				small_.reserve(4);
			small_.emplace_back(key, child);
			return nullptr;
		}
		// The ninth new key moves all eight existing keys into big_, releases the array and then
		// falls through to insert itself below.
		for (auto& entry : small_)
			big_.emplace(std::move(entry.first), entry.second);
		small_.clear();
		small_.shrink_to_fit();
	}
	auto [it, inserted] = big_.emplace(key, child);
	// Not inserted means the key was already present, so its old child is swapped out and
	// returned.
	if (inserted)
		return nullptr;
	return std::exchange(it->second, child);
}

std::vector<ITable*> TableIndex::Children() const
{
	std::vector<ITable*> all;
	all.reserve(Size());
	for (const auto& entry : small_)
		all.push_back(entry.second);
	for (const auto& entry : big_)
		all.push_back(entry.second);
	return all;
}

void TableIndex::Clear()
{
	small_.clear();
	big_.clear();
}

template <bool kOrdered>
KeyedTable<kOrdered>::~KeyedTable()
{
	std::vector<ITable*> all;
	// An ordered table's kept_ already holds every child set, the index's included, so only an
	// unordered table adds the index's children.
	if (!kOrdered)
		all = children_.Children();
	all.insert(all.end(), kept_.begin(), kept_.end());
	children_.Clear();
	DestroyOnce(all);
}

template <bool kOrdered>
void KeyedTable<kOrdered>::SetChild(const std::u16string& key, ITable* child)
{
	ITable* old = children_.Set(key, child);
	if (kOrdered)
	{
		if (kept_.capacity() == 0)
			kept_.reserve(4);
		kept_.push_back(child);
	}
	else if (old != child && old != nullptr)
	{
		// Only a replaced, non-null child is kept for destruction; setting the same pointer again
		// keeps nothing.
		kept_.push_back(old);
	}
}

template <bool kOrdered>
ITable* KeyedTable<kOrdered>::ChildAt(size_t index)
{
	if (!kOrdered)
		return nullptr;
	return index < kept_.size() ? kept_[index] : nullptr;
}

// The member bodies live in this file, so both forms are instantiated here.
template class KeyedTable<false>;
template class KeyedTable<true>;

void CTablestring::SetChild(const std::u16string&, ITable*) {}
ITable* CTablestring::FindChild(const std::u16string&) { return nullptr; }
ITable* CTablestring::ChildAt(size_t) { return nullptr; }
std::u16string CTablestring::Text() { return value_; }
size_t CTablestring::Count() { return 1; }
void CTablestring::SetChildText(const std::u16string&, const std::u16string&) {}
