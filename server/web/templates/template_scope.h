// What a render sees: the value tree, where lookups start, and the include
// reader and log its caller supplies.
#pragma once

#include <functional>
#include <string>

class ITable;

struct TemplateScope
{
	// The top of the value tree: lookups fall back to it for a key's first part.
	ITable* root = nullptr;
	// Where lookups start: root, or the loop item being rendered. The renderer
	// moves it through loop items and always sets it back.
	ITable* current = nullptr;
	// The text of an included file, by the name written in the directive; ""
	// for a missing file. May be empty: includes then render as "".
	std::function<std::u16string(const std::u16string& name)> readInclude;
	// Where the renderer reports refused includes and loops. May be empty.
	std::function<void(const std::string& message, int level)> log;
};
