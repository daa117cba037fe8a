// The template renderer over arbitrary template bytes with a fixed value tree
// and fixed included files. Besides not crashing or hanging, the linear
// renderer must give the page the literal in-place scan gives, and its UTF-8
// page must be that page converted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>

#include <utf8.h>

#include "common/string_util.h"
#include "template_reference.h"
#include "template_test_values.h"

namespace
{
	ValueTree& Tree()
	{
		static ValueTree tree({
			{u"a", u"A"}, {u"b", u"#{a}\r\n#exit"}, {u"e", u""},
			{u"l.p.x", u"P"}, {u"l.p.a", u"PA"}, {u"l.q.x", u"#include \"inc\""}, {u"l.q.n.k", u"K"},
			{u"+m", u""}, {u"s t", u"space"}, {u"d. ", u"dotted"},
		});
		static const std::map<std::u16string, std::u16string> files = {
			{u"inc", u"I#{a}\n#ifdef x\nIX\n#else\nIY\n#endif\n"},
			{u"self", u"S\n#include \"self\""},
			{u"loop", u"#foreach in l\n#{x}\n#endfor"},
		};
		tree.scope.readInclude = [](const std::u16string& name) {
			auto it = files.find(name);
			return it == files.end() ? std::u16string() : it->second;
		};
		return tree;
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size == 0)
		return 0;
	// The first byte picks how the rest becomes wide text: byte by byte (every
	// ASCII directive reachable), as UTF-8, or as raw UTF-16 units (surrogates).
	std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
	std::u16string text;
	switch (data[0] % 3)
	{
	case 0: text = WidenBytes(bytes); break;
	case 1: text = Utf8ToWide(bytes); break;
	default:
		for (size_t i = 0; i + 1 < bytes.size(); i += 2)
			text.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
	}
	ValueTree& tree = Tree();
	std::u16string page = RenderTemplateText(text, tree.scope);
	if (tree.scope.current != &tree.root)
		std::abort();
	if (text.size() <= 4096 && page != RenderTemplateReference(text, tree.scope))
		std::abort();
	// The page converted while it grows is the whole page converted.
	std::string expected;
	bool valid = true;
	try
	{
		utf8::utf16to8(page.begin(), page.end(), std::back_inserter(expected));
	}
	catch (const utf8::exception&)
	{
		valid = false;
	}
	std::string converted;
	if (RenderTemplateUtf8(text, tree.scope, converted) != valid || converted != expected)
		std::abort();
	return 0;
}
