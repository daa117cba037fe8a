// The renderer of the page-template language (the lookup of dotted keys in a
// value tree is template_keys.h). Pure functions over strings: no files, no server; the caller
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

#include <string>

#include "server/web/templates/template_keys.h"
#include "server/web/templates/template_scope.h"


// Loops and includes nested deeper than this are not expanded (logged): the
// loop stays in the page as text, the include renders as "".
constexpr int kMaxTemplateNesting = 64;
// A variable whose key is longer than this does not resolve (it stays in the
// page), so a text full of unclosed "#{" is not split again and again.
constexpr size_t kMaxTemplateVariableKey = 1024;

// Renders text with the values of scope. Time grows linearly with the text and
// the page for templates of bounded nesting depth.
std::u16string RenderTemplateText(const std::u16string& text, TemplateScope& scope);

// RenderTemplateText's page in UTF-8, into page (what it held is dropped),
// converted while it grows so that a big page is never held whole in UTF-16.
// False when the page holds an unpaired surrogate: page then ends before it.
bool RenderTemplateUtf8(const std::u16string& text, TemplateScope& scope, std::string& page);
