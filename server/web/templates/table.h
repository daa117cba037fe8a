// The value tree of a page template: CTable (the root, not indexable), CRATable
// (an inner node that also keeps its children in the order set, for loops) and
// CTablestring (a leaf with one fixed text).
//
// Ownership: a table owns every child set into it and destroys it with itself,
// children that a later SetChild under the same key replaced included, so a
// pointer handed out by the tree stays valid until its owner is destroyed. A
// leaf neither stores nor destroys a child given to it. A pointer set twice (a
// caller's mistake) is still destroyed once. Not thread safe.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/interface/ITable.h"

// Children by key, compared exactly. Most tables hold a handful of keys, where
// one pass over an array beats a walk down a tree; a table that grows past
// kSmall keys moves them into a map ordered by length, then units (no table
// shows its key order). Lookups take a view, so the renderer looks keys up
// straight from the template text.
class TableIndex
{
public:
	ITable* Find(std::u16string_view key) const;
	// Sets key to child; gives the child the key had before, null when it is new.
	ITable* Set(const std::u16string& key, ITable* child);
	size_t Size() const { return big_.empty() ? small_.size() : big_.size(); }
	// Every child once, in no particular order.
	std::vector<ITable*> Children() const;
	void Clear();

private:
	static constexpr size_t kSmall = 8;
	struct KeyLess
	{
		using is_transparent = void;
		bool operator()(std::u16string_view a, std::u16string_view b) const
		{
			if (a.size() != b.size())
				return a.size() < b.size();
			return std::char_traits<char16_t>::compare(a.data(), b.data(), a.size()) < 0;
		}
	};
	std::vector<std::pair<std::u16string, ITable*>> small_;  // used while big_ is empty
	std::map<std::u16string, ITable*, KeyLess> big_;
};

class CTablestring : public ITable
{
public:
	explicit CTablestring(std::u16string value) : value_(std::move(value)) {}
	CTablestring(const CTablestring&) = delete;
	CTablestring& operator=(const CTablestring&) = delete;

	WENDRO_IOBJECT_RELEASE
	// Ignored; the caller keeps ownership of child.
	void SetChild(const std::u16string& key, ITable* child) override;
	ITable* FindChild(const std::u16string& key) override;
	ITable* ChildAt(size_t index) override;
	std::u16string Text() override;
	size_t Count() override;
	// Ignored.
	void SetChildText(const std::u16string& key, const std::u16string& text) override;
	// The text without a copy, for the renderer.
	const std::u16string& value() const { return value_; }

private:
	const std::u16string value_;
};

// A table of children by key. With kOrdered it also keeps every child set in
// the order set, reachable by index (for loops); without, it keeps no order.
template <bool kOrdered>
class KeyedTable : public ITable
{
public:
	KeyedTable() = default;
	~KeyedTable() override;
	KeyedTable(const KeyedTable&) = delete;
	KeyedTable& operator=(const KeyedTable&) = delete;

	WENDRO_IOBJECT_RELEASE
	// Ordered: also appends child to the order, when the key existed too: a
	// replaced key counts twice and stays reachable by index.
	void SetChild(const std::u16string& key, ITable* child) override;
	ITable* FindChild(const std::u16string& key) override { return FindChildView(key); }
	// Unordered: always null.
	ITable* ChildAt(size_t index) override;
	std::u16string Text() override { return std::u16string(); }
	// Ordered: the children set, replaced keys counted again; unordered: the keys.
	size_t Count() override { return kOrdered ? kept_.size() : children_.Size(); }
	void SetChildText(const std::u16string& key, const std::u16string& text) override
	{
		SetChild(key, new CTablestring(text));
	}
	// FindChild without making a string of the key.
	ITable* FindChildView(std::u16string_view key) const { return children_.Find(key); }

private:
	TableIndex children_;
	// Ordered: every child set, in order. Unordered: the children that a
	// later SetChild under their key replaced; unreachable, but a caller may
	// still hold them. Owned either way, and they live as long as the table.
	std::vector<ITable*> kept_;
};

// The root of a value tree: children by key, no order.
class CTable : public KeyedTable<false>
{
};

// An inner node: children by key and in the order set.
class CRATable : public KeyedTable<true>
{
};

