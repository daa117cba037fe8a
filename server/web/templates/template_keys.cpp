/*
 * Resolves dotted keys in a value tree. Only a key's first part falls back from the current table
 * to the root; later parts are looked up below whatever table was found. CreatePath builds missing
 * parts as CRATables. It hands back any child a leaf parent would not keep through the unowned
 * vector, and the caller must delete those.
 */
#include "server/web/templates/template_keys.h"

#include "common/string_util.h"

namespace
{
constexpr size_t npos = std::u16string::npos;

ITable* Lookup(ITable* root, ITable* current, const std::vector<std::u16string>& parts)
{
	if (parts.empty() || current == nullptr)
		return nullptr;
	ITable* table = current->FindChild(parts[0]);
	// For "a.b" in a loop item without "a", root's "a" is used and "b" is looked up below it;
	// there is no second search when current is root.
	if (table == nullptr && current != root && root != nullptr)
		table = root->FindChild(parts[0]);
	for (size_t i = 1; i < parts.size() && table != nullptr; ++i)
		table = table->FindChild(parts[i]);
	return table;
}

void SplitKey(const std::u16string& key, std::vector<std::u16string>& parts)
{
	parts.clear();
	// Without a dot SplitWide gives the key itself (or nothing for "").
	if (key.find(u'.') == npos)
	{
		if (!key.empty())
			parts.push_back(key);
		return;
	}
	SplitWide(key, parts, u".");
}

ITable* CreatePath(ITable* start, const std::vector<std::u16string>& parts, std::vector<ITable*>& unowned)
{
	ITable* table = start;
	for (const auto& part : parts)
	{
		ITable* child = table->FindChild(part);
		if (child == nullptr)
		{
			child = new CRATable();
			// Whether the parent kept the child is checked by looking the part up again.
			table->SetChild(part, child);
			// A leaf ignores children; the caller keeps this one alive instead.
			if (table->FindChild(part) != child)
				unowned.push_back(child);
		}
		// The walk also goes on below a child its parent refused, so the rest of the path is built
		// under it.
		table = child;
	}
	return table;
}
}  // namespace

namespace template_keys
{
ITable* LookupKey(const TemplateScope& scope, const std::u16string& key, std::vector<std::u16string>& parts)
{
	if (key.find(u'.') != npos)
	{
		parts.clear();
		SplitWide(key, parts, u".");
		return Lookup(scope.root, scope.current, parts);
	}
	// An empty key or a missing current table finds nothing.
	if (key.empty() || scope.current == nullptr)
		return nullptr;
	ITable* table = scope.current->FindChild(key);
	if (table == nullptr && scope.current != scope.root && scope.root != nullptr)
		table = scope.root->FindChild(key);
	return table;
}
}  // namespace template_keys

ITable* FindTemplateTable(const TemplateScope& scope, const std::u16string& key)
{
	std::vector<std::u16string> parts;
	SplitKey(key, parts);
	return Lookup(scope.root, scope.current, parts);
}

ITable* FindOrCreateTemplateTable(const TemplateScope& scope, const std::u16string& key, std::vector<ITable*>& unowned)
{
	std::vector<std::u16string> parts;
	parts.reserve(4);
	SplitKey(key, parts);
	if (ITable* found = Lookup(scope.root, scope.current, parts))
		return found;
	// Creation always starts at current. So if "a" exists only in root, a missing "a.b" makes a
	// new "a" under current instead of adding "b" to root's "a".
	return CreatePath(scope.current, parts, unowned);
}

ITable* CreateTemplateTablePath(ITable* start, const std::u16string& key, std::vector<ITable*>& unowned)
{
	std::vector<std::u16string> parts;
	SplitKey(key, parts);
	// An empty key has no parts and returns start itself.
	return CreatePath(start, parts, unowned);
}
