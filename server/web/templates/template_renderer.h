// The renderer of the page-template language and the lookup of dotted keys in
// a value tree. Pure functions over strings: no files, no server; the caller
// supplies the include reader and the log. Not thread safe per scope.
//
// Directives stand at the start of a line ("\r\n" before them, or position 0
// or 1 of the text): "#foreach in key" ... "#endfor", "#ifdef key" /
// "#ifndef key" ... "#elseif key" ... "#else" ... "#endif", "#exit"; a
// variable "#{key}" and "#include \"name\"" may stand anywhere.
//
// A variable's value and an included file's rendered text are inserted as
// text and the scan goes on behind them: nothing inside a value is processed,
// so text a user sent cannot add directives or includes to the page.
#pragma once

#include <functional>
#include <string>
#include <vector>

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

// Loops and includes nested deeper than this are not expanded (logged): the
// loop stays in the page as text, the include renders as "".
constexpr int kMaxTemplateNesting = 64;
// A variable whose key is longer than this does not resolve (it stays in the
// page), so a text full of unclosed "#{" is not split again and again.
constexpr size_t kMaxTemplateVariableKey = 1024;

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

// Renders text with the values of scope. Time grows linearly with the text and
// the page for templates of bounded nesting depth.
std::u16string RenderTemplateText(const std::u16string& text, TemplateScope& scope);

// RenderTemplateText's page in UTF-8, into page (what it held is dropped),
// converted while it grows so that a big page is never held whole in UTF-16.
// False when the page holds an unpaired surrogate: page then ends before it.
bool RenderTemplateUtf8(const std::u16string& text, TemplateScope& scope, std::string& page);
