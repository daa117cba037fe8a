// A slow, literal form of the template scan (text edited in place), kept only
// as the oracle the linear renderer is compared with.
#pragma once

#include <string>

struct TemplateScope;

std::u16string RenderTemplateReference(const std::u16string& text, TemplateScope& scope);
