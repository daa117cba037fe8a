/*
 * Keeps the value tree of a page template in three kinds of node: CTable maps keys to children,
 * CRATable also lists every child in the order set so ChildAt can reach it by index, and
 * CTablestring is a leaf holding one text that ignores children. A keyed node destroys its
 * children with itself, including those a later SetChild replaced, by gathering them into one list
 * that DestroyOnce frees once per pointer.
 */
#include "web/table.h"

#include <unordered_set>

namespace
{
	// Destroys each distinct non-null pointer once, so a child that a caller set
	// twice is not freed twice.
	void DestroyOnce(std::vector<ITable*>& tables)
	{
		// insert(...).second is false for a pointer already met: for {a, b, a} only the first a
		// and b are deleted.
		std::unordered_set<ITable*> seen;
		for (ITable* table : tables)
		{
			if (table != nullptr && seen.insert(table).second)
				delete table;
		}
		tables.clear();
	}
}

CTable::~CTable()
{
	std::vector<ITable*> all;
	all.reserve(children_.size() + replaced_.size());
	for (auto& entry : children_)
		all.push_back(entry.second);
	// Replaced children are no longer reachable through children_, so they are added here or they
	// would never be freed.
	all.insert(all.end(), replaced_.begin(), replaced_.end());
	children_.clear();
	DestroyOnce(all);
}

void CTable::SetChild(const std::u16string& key, ITable* child)
{
	auto it = children_.find(key);
	if (it == children_.end())
	{
		children_.emplace(key, child);
		return;
	}
	// Setting the same pointer again, or replacing a null child, adds nothing to replaced_.
	if (it->second != child && it->second != nullptr)
		replaced_.push_back(it->second);
	it->second = child;
}

ITable* CTable::FindChild(const std::u16string& key) { return FindChildView(key); }

ITable* CTable::FindChildView(std::u16string_view key) const
{
	auto it = children_.find(key);
	return it == children_.end() ? nullptr : it->second;
}

// A CTable keeps no order, so no index reaches a child.
ITable* CTable::ChildAt(size_t) { return nullptr; }
std::u16string CTable::Text() { return std::u16string(); }
size_t CTable::Count() { return children_.size(); }

void CTable::SetChildText(const std::u16string& key, const std::u16string& text)
{
	SetChild(key, new CTablestring(text));
}

CRATable::~CRATable()
{
	children_.clear();
	// Every child set is in order_, the map's values included, so freeing order_ covers both.
	DestroyOnce(order_);
}

void CRATable::SetChild(const std::u16string& key, ITable* child)
{
	// A key set twice keeps its old child in order_: it stays reachable by ChildAt and Count
	// counts it twice.
	children_[key] = child;
	order_.push_back(child);
}

ITable* CRATable::FindChild(const std::u16string& key) { return FindChildView(key); }

ITable* CRATable::FindChildView(std::u16string_view key) const
{
	auto it = children_.find(key);
	return it == children_.end() ? nullptr : it->second;
}

ITable* CRATable::ChildAt(size_t index) { return index < order_.size() ? order_[index] : nullptr; }
std::u16string CRATable::Text() { return std::u16string(); }
size_t CRATable::Count() { return order_.size(); }

void CRATable::SetChildText(const std::u16string& key, const std::u16string& text)
{
	SetChild(key, new CTablestring(text));
}

void CTablestring::SetChild(const std::u16string&, ITable*) {}
ITable* CTablestring::FindChild(const std::u16string&) { return nullptr; }
ITable* CTablestring::ChildAt(size_t) { return nullptr; }
std::u16string CTablestring::Text() { return value_; }
size_t CTablestring::Count() { return 1; }
void CTablestring::SetChildText(const std::u16string&, const std::u16string&) {}
