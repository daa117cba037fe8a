#include "server/web/template.h"

#include <iterator>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <utf8.h>

#include "common/string_util_server.h"
#include "server/interface/IDatabase.h"
#include "server/interface/Types.h"
#include "server/web/table.h"
#include "server/web/template_cache.h"
#include "server/web/template_renderer.h"

namespace
{
	// The end of the run of units below 0x80 that starts at from.
	size_t AsciiRunEnd(const char16_t* data, size_t from, size_t size)
	{
		size_t i = from;
#ifdef __SSE2__
		const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
		for (; i + 8 <= size; i += 8)
		{
			__m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
			if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, high), _mm_setzero_si128())) != 0xFFFF)
				break;
		}
#endif
		while (i < size && data[i] < 0x80)
			++i;
		return i;
	}

	// Units below 0x80 as bytes.
	void NarrowAscii(const char16_t* data, size_t count, char* out)
	{
		size_t i = 0;
#ifdef __SSE2__
		for (; i + 16 <= count; i += 16)
		{
			__m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
			__m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 8));
			_mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
		}
#endif
		for (; i < count; ++i)
			out[i] = static_cast<char>(data[i]);
	}
}

CTemplate::CTemplate(const std::string& file, LogFunction log)
	: text_(TemplateTextCache::Shared().TextOf(file)), file_(file), root_(new CTable()), current_(root_),
	  log_(std::move(log))
{
}

CTemplate::~CTemplate()
{
	DestroyTree();
	for (auto& entry : databaseTables_)
	{
		if (entry.first != nullptr && entry.second != nullptr)
			entry.first->ReleaseQuery(entry.second);
	}
}

void CTemplate::DestroyTree()
{
	delete root_;
	root_ = nullptr;
	current_ = nullptr;
	for (ITable* table : unowned_)
		delete table;
	unowned_.clear();
}

void CTemplate::Reset()
{
	DestroyTree();
	root_ = new CTable();
	current_ = root_;
}

void CTemplate::SetVariable(const std::u16string& key, const std::u16string& value)
{
	std::vector<std::u16string> parts;
	SplitWide(key, parts, u".");
	if (parts.empty())
		return;
	ITable* table = current_;
	for (size_t i = 0; i + 1 < parts.size() && table != nullptr; ++i)
		table = table->FindChild(parts[i]);
	if (table != nullptr)
		table->SetChildText(parts.back(), value);
}

ITable* CTemplate::TableFor(const std::u16string& key)
{
	TemplateScope scope;
	scope.root = root_;
	scope.current = current_;
	return FindOrCreateTemplateTable(scope, key, unowned_);
}

std::u16string CTemplate::ReadInclude(const std::u16string& name)
{
	// A template named without any directory has its includes beside it in the
	// current directory ("" + "/" would be the root).
	const bool bare = file_.find_first_of("/\\") == std::string::npos;
	std::string path = (bare ? std::string() : DirectoryOfPath(file_, "/\\") + "/") + NarrowBytes(name);
	// Through the cache: a page may include the same file many times (a tree
	// page includes itself at every level), each render again.
	if (std::shared_ptr<const std::u16string> text = TemplateTextCache::Shared().TextOf(path, TemplateTextCache::Kind::Include))
		return *text;
	if (log_)
		log_("Included template \"" + path + "\" is not valid UTF-8", LL_WARNING);
	return std::u16string();
}

std::u16string CTemplate::RenderText(const std::u16string& text)
{
	TemplateScope scope;
	scope.root = root_;
	scope.current = current_;
	scope.readInclude = [this](const std::u16string& name) { return ReadInclude(name); };
	scope.log = log_;
	std::u16string page = RenderTemplateText(text, scope);
	current_ = scope.current;
	return page;
}

std::string CTemplate::Render()
{
	std::u16string page = RenderText(*text_);
	std::string out;
	out.reserve(page.size() + page.size() / 4);
	// ASCII is copied as it is; every other stretch goes through utfcpp, so an
	// unpaired surrogate still ends the page exactly where it stands.
	const char16_t* data = page.data();
	const size_t size = page.size();
	size_t i = 0;
	try
	{
		while (i < size)
		{
			size_t start = i;
			i = AsciiRunEnd(data, i, size);
			if (i > start)
			{
				size_t old = out.size();
				out.resize(old + (i - start));
				NarrowAscii(data + start, i - start, &out[old]);
			}
			start = i;
			while (i < size && data[i] >= 0x80)
				++i;
			if (i > start)
				utf8::utf16to8(data + start, data + i, std::back_inserter(out));
		}
	}
	catch (const utf8::exception&)
	{
		if (log_)
			log_("Invalid UTF8!", LL_ERROR);
	}
	return out;
}

void CTemplate::AddDatabaseTable(IDatabase* db, const std::string& table)
{
	if (db == nullptr)
		return;
	IQuery* query = db->Prepare("SELECT * FROM " + table + " WHERE key=?", false);
	databaseTables_.emplace_back(db, query);
}
