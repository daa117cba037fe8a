#pragma once

#include <cstddef>
#include <string>

#include "IObject.h"

// A node of a page template's value tree: an inner node holding named children,
// or a leaf holding one text. Keys compare exactly (case matters).
// Ownership: a table owns the children set into it and destroys them with
// itself; a child is set only once, into one table under one key. Release
// destroys the whole subtree. Not thread safe: one thread at a time.
class ITable : public IObject
{
public:
	// Sets child under key (added or replaced); the table takes ownership.
	// A leaf ignores it and does not take ownership.
	virtual void SetChild(const std::u16string& key, ITable* child) = 0;  // 2
	// The child under key, null when absent. Still owned by this table.
	virtual ITable* FindChild(const std::u16string& key) = 0;              // 3
	// The index-th child in the order set, null when out of range or when the
	// table keeps no order.
	virtual ITable* ChildAt(size_t index) = 0;                             // 4
	// The leaf's text; "" for inner nodes.
	virtual std::u16string Text() = 0;                                     // 5
	// Number of children (1 for a leaf).
	virtual size_t Count() = 0;                                            // 6
	// SetChild(key, new leaf holding text), through the SetChild slot.
	virtual void SetChildText(const std::u16string& key, const std::u16string& text) = 0;  // 7
};
