// Value trees for template tests, written as lists of (dotted key, text).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "server/web/templates/table.h"
#include "server/web/templates/template_renderer.h"

// "a.b.c" = text sets leaf c in table a.b, making a and a.b as needed (in the
// order listed, so list items keep their order). A key starting with "+" only
// makes the table it names (an empty list).
using TemplateValues = std::vector<std::pair<std::u16string, std::u16string>>;

class ValueTree
{
public:
	explicit ValueTree(const TemplateValues& values = {})
	{
		for (const auto& entry : values)
			Set(entry.first, entry.second);
		scope.root = &root;
		scope.current = &root;
	}
	~ValueTree()
	{
		for (ITable* table : unowned)
			delete table;
	}
	ValueTree(const ValueTree&) = delete;
	ValueTree& operator=(const ValueTree&) = delete;

	void Set(const std::u16string& key, const std::u16string& text)
	{
		if (!key.empty() && key[0] == u'+')
		{
			CreateTemplateTablePath(&root, key.substr(1), unowned);
			return;
		}
		size_t dot = key.rfind(u'.');
		ITable* parent = dot == std::u16string::npos ? &root : CreateTemplateTablePath(&root, key.substr(0, dot), unowned);
		parent->SetChildText(dot == std::u16string::npos ? key : key.substr(dot + 1), text);
	}

	CTable root;
	std::vector<ITable*> unowned;
	TemplateScope scope;
};
