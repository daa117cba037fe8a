// Dotted keys ("a.b.c") in a template's value tree: finding the table a key
// names from a scope, and making the tables a key names where missing. Not
// thread safe: the tree is the caller's.
#pragma once

#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "server/interface/ITable.h"
#include "server/web/templates/table.h"
#include "server/web/templates/template_scope.h"

// The table a dotted key names: its first part in scope.current, failing that
// in scope.root, then each further part below; null when a part is missing or
// the key has no parts. Keys split at "." with SplitWide.
ITable* FindTemplateTable(const TemplateScope& scope, const std::u16string& key);

// The table a dotted key names below start, each missing table on the way
// made as an empty CRATable and set into its parent; start for a key without
// parts. A table made below a leaf (which ignores children) is appended to
// unowned: the caller destroys it.
ITable* CreateTemplateTablePath(ITable* start, const std::u16string& key, std::vector<ITable*>& unowned);

// FindTemplateTable (scope, key), or when that finds nothing
// CreateTemplateTablePath (scope.current, key, unowned), the key split once.
ITable* FindOrCreateTemplateTable(const TemplateScope& scope, const std::u16string& key, std::vector<ITable*>& unowned);

namespace template_keys
{
// FindTemplateTable with the caller's scratch vector; a key without a dot
// is its own one part, looked up without splitting.
ITable* LookupKey(const TemplateScope& scope, const std::u16string& key, std::vector<std::u16string>& parts);

// True when table is exactly a T. Comparing the type records by address is
// enough here: a miss only takes the slower virtual path.
template <typename T>
bool IsExactly(ITable* table)
{
	return &typeid(*table) == &typeid(T);
}

// FindChild; for tables of ours without making a string of the key.
inline ITable* FindIn(ITable* table, std::u16string_view key)
{
	if (IsExactly<CRATable>(table))
		return static_cast<CRATable*>(table)->FindChildView(key);
	if (IsExactly<CTable>(table))
		return static_cast<CTable*>(table)->FindChildView(key);
	if (IsExactly<CTablestring>(table))
		return nullptr;
	return table->FindChild(std::u16string(key));
}
}  // namespace template_keys
