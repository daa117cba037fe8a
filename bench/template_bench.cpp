// Rendering a table page: a loop of N rows with three variables and a
// condition per row, at 1,000, 10,000 and 100,000 rows. The same page is also
// rendered with the template engines Debian ships (ctemplate, kainjow
// mustache), each with its own syntax and data model built outside the timing.
// Every engine produces the page as one UTF-8 string.
//
// The small page (SmallPage*) is what a plug-in pays per request: the template
// made from its file, a 20-row value tree filled, the page rendered and the
// template released, every iteration. ctemplate keeps its parsed template in
// its own cache and builds a fresh dictionary each time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "server/interface/ITable.h"
#include "server/web/templates/template.h"

#ifdef WENDRO_BENCH_CTEMPLATE
#include <ctemplate/template.h>
#endif
#ifdef WENDRO_BENCH_MUSTACHE
#include <kainjow/mustache.hpp>
#endif

namespace
{
	// Rows get an empty "odd" child only for odd i, so #ifdef picks the cell by whether the key
	// exists, not by its value.
	const char* kOurs =
		"<table>\n#foreach in rows\n<tr><td>#{name}</td><td>#{value}</td><td>#{note}</td>\n"
		"#ifdef odd\n<td>odd</td>\n#else\n<td>even</td>\n#endif\n</tr>\n#endfor\n</table>\n";

	// RowText("name", 3) gives "name 3".
	std::string RowText(const char* what, int i) { return std::string(what) + " " + std::to_string(i); }

	// Widens each byte to one UTF-16 unit, which is correct only for ASCII; all text passed here
	// is ASCII.
	std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

	// The template file lives in the temporary folder for the run.
	std::string TemplateFile()
	{
		// Written once per process to a fixed name in the temp folder, overwriting the file from
		// any earlier run.
		static std::string path = [] {
			std::string p = (std::filesystem::temp_directory_path() / "wendro_template_bench.tpl").string();
			std::ofstream(p, std::ios::binary) << kOurs;
			return p;
		}();
		return path;
	}

	// About 1.3 KB of page: a head, a 20-row table, a foot.
	const char* kSmallHead =
		"<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title>Wendro status</title>\n"
		"<link rel=\"stylesheet\" href=\"/static/wendro.css\"></head>\n<body>\n"
		"<h1>Status of this client</h1>\n<p class=\"note\">Figures of the last minute.</p>\n";
	const char* kSmallFoot = "</table>\n<p class=\"foot\">Wendro client</p>\n</body>\n</html>\n";
	constexpr int kSmallRows = 20;

	std::string SmallFile(const char* name, const std::string& text)
	{
		std::string p = (std::filesystem::temp_directory_path() / name).string();
		std::ofstream(p, std::ios::binary) << text;
		// A template deployed a while ago, as on a running system (a file
		// changed in the last seconds is read again every time).
		std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
		return p;
	}

	void SmallPage(benchmark::State& state)
	{
		// Static, so the small template file is written once even though the benchmark function
		// runs several times.
		static const std::string file = SmallFile("wendro_template_bench_small.tpl",
			std::string(kSmallHead) + "<table>\n#foreach in rows\n<tr><td>#{name}</td><td>#{value}</td><td>#{note}</td>"
			"\n#ifdef odd\n<td>odd</td>\n#else\n<td>even</td>\n#endif\n</tr>\n#endfor\n" + kSmallFoot);
		// Row strings and keys ("rows.r0" to "rows.r19") are built before the loop, so only
		// template work is timed.
		std::u16string names[kSmallRows], values[kSmallRows], notes[kSmallRows], keys[kSmallRows];
		for (int i = 0; i < kSmallRows; ++i)
		{
			names[i] = Wide(RowText("name", i));
			values[i] = Wide(RowText("value", i));
			notes[i] = Wide(RowText("note", i));
			keys[i] = u"rows.r" + Wide(std::to_string(i));
		}
		size_t bytes = 0;
		for (auto _ : state)
		{
			// Each iteration makes its template from the file and releases it afterwards, so that
			// cost is inside the timing.
			ITemplate* page = new CTemplate(file, nullptr);
			// The "rows" table is created first; each "rows.rN" key below then adds one row under
			// it.
			page->TableFor(u"rows");
			for (int i = 0; i < kSmallRows; ++i)
			{
				ITable* row = page->TableFor(keys[i]);
				row->SetChildText(u"name", names[i]);
				row->SetChildText(u"value", values[i]);
				row->SetChildText(u"note", notes[i]);
				if (i % 2 == 1)
					row->SetChildText(u"odd", u"");
			}
			std::string html = page->Render();
			page->Release();
			// Only the last page's size is kept; it is reported as page_bytes.
			bytes = html.size();
			benchmark::DoNotOptimize(html);
		}
		state.counters["page_bytes"] = static_cast<double>(bytes);
	}

	void Ours(benchmark::State& state)
	{
		const int rows = static_cast<int>(state.range(0));
		// The value tree is built once outside the timed loop, so for this benchmark only Render
		// is measured.
		CTemplate page(TemplateFile(), nullptr);
		ITable* list = page.TableFor(u"rows");
		for (int i = 0; i < rows; ++i)
		{
			ITable* row = page.TableFor(u"rows.r" + Wide(std::to_string(i)));
			row->SetChildText(u"name", Wide(RowText("name", i)));
			row->SetChildText(u"value", Wide(RowText("value", i)));
			row->SetChildText(u"note", Wide(RowText("note", i)));
			if (i % 2 == 1)
				row->SetChildText(u"odd", u"");
		}
		// If the dotted keys did not become children of "rows", the page would render without
		// rows, so the run is marked failed instead.
		if (static_cast<int>(list->Count()) != rows)
			state.SkipWithError("value tree not built");
		size_t bytes = 0;
		for (auto _ : state)
		{
			std::string html = page.Render();
			bytes = html.size();
			benchmark::DoNotOptimize(html);
		}
		// Items are rendered rows, so results with different row counts compare per row.
		state.SetItemsProcessed(state.iterations() * rows);
		state.counters["page_bytes"] = static_cast<double>(bytes);
	}

#ifdef WENDRO_BENCH_CTEMPLATE
	void Ctemplate(benchmark::State& state)
	{
		const int rows = static_cast<int>(state.range(0));
		// Static, so the template goes into ctemplate's cache under "page" only once per process;
		// later runs find it there.
		static bool loaded = ctemplate::StringToTemplateCache("page",
			"<table>\n{{#ROWS}}<tr><td>{{NAME}}</td><td>{{VALUE}}</td><td>{{NOTE}}</td>\n"
			"{{#ODD}}<td>odd</td>\n{{/ODD}}{{#EVEN}}<td>even</td>\n{{/EVEN}}</tr>\n{{/ROWS}}</table>\n",
			ctemplate::DO_NOT_STRIP);
		(void)loaded;
		// The dictionary is filled before timing; each row shows exactly one of ODD and EVEN.
		ctemplate::TemplateDictionary dict("page");
		for (int i = 0; i < rows; ++i)
		{
			ctemplate::TemplateDictionary* row = dict.AddSectionDictionary("ROWS");
			row->SetValue("NAME", RowText("name", i));
			row->SetValue("VALUE", RowText("value", i));
			row->SetValue("NOTE", RowText("note", i));
			row->ShowSection(i % 2 == 1 ? "ODD" : "EVEN");
		}
		size_t bytes = 0;
		for (auto _ : state)
		{
			std::string html;
			// Expands the cached template by its cache name, reusing the same dictionary on every
			// iteration.
			ctemplate::ExpandTemplate("page", ctemplate::DO_NOT_STRIP, &dict, &html);
			bytes = html.size();
			benchmark::DoNotOptimize(html);
		}
		state.SetItemsProcessed(state.iterations() * rows);
		state.counters["page_bytes"] = static_cast<double>(bytes);
	}
#endif

#ifdef WENDRO_BENCH_CTEMPLATE
	void SmallPageCtemplate(benchmark::State& state)
	{
		static const std::string file = SmallFile("wendro_template_bench_small.ctpl",
			std::string(kSmallHead) + "<table>\n{{#ROWS}}<tr><td>{{NAME}}</td><td>{{VALUE}}</td><td>{{NOTE}}</td>\n"
			"{{#ODD}}<td>odd</td>\n{{/ODD}}{{#EVEN}}<td>even</td>\n{{/EVEN}}</tr>\n{{/ROWS}}" + kSmallFoot);
		std::string names[kSmallRows], values[kSmallRows], notes[kSmallRows];
		for (int i = 0; i < kSmallRows; ++i)
		{
			names[i] = RowText("name", i);
			values[i] = RowText("value", i);
			notes[i] = RowText("note", i);
		}
		size_t bytes = 0;
		for (auto _ : state)
		{
			// A fresh dictionary with 20 section dictionaries is built inside the timing on every
			// iteration, matching the per-request value tree.
			ctemplate::TemplateDictionary dict("small");
			for (int i = 0; i < kSmallRows; ++i)
			{
				ctemplate::TemplateDictionary* row = dict.AddSectionDictionary("ROWS");
				row->SetValue("NAME", names[i]);
				row->SetValue("VALUE", values[i]);
				row->SetValue("NOTE", notes[i]);
				row->ShowSection(i % 2 == 1 ? "ODD" : "EVEN");
			}
			std::string html;
			// The file path is the template name; ctemplate loads the file on the first expansion
			// and finds it in its cache afterwards.
			ctemplate::ExpandTemplate(file, ctemplate::DO_NOT_STRIP, &dict, &html);
			bytes = html.size();
			benchmark::DoNotOptimize(html);
		}
		state.counters["page_bytes"] = static_cast<double>(bytes);
	}
#endif

#ifdef WENDRO_BENCH_MUSTACHE
	void Mustache(benchmark::State& state)
	{
		using kainjow::mustache::data;
		const int rows = static_cast<int>(state.range(0));
		// Parsed once before timing. The {{&...}} tags insert values unescaped, and the inverted
		// {{^odd}} section gives the even cell.
		kainjow::mustache::mustache page(std::string(
			"<table>\n{{#rows}}<tr><td>{{&name}}</td><td>{{&value}}</td><td>{{&note}}</td>\n"
			"{{#odd}}<td>odd</td>\n{{/odd}}{{^odd}}<td>even</td>\n{{/odd}}</tr>\n{{/rows}}</table>\n"));
		data list{data::type::list};
		for (int i = 0; i < rows; ++i)
		{
			data row;
			row.set("name", RowText("name", i));
			row.set("value", RowText("value", i));
			row.set("note", RowText("note", i));
			// A real boolean drives both the odd section and the inverted one.
			row.set("odd", i % 2 == 1 ? data::type::bool_true : data::type::bool_false);
			list.push_back(row);
		}
		data values;
		values.set("rows", list);
		size_t bytes = 0;
		for (auto _ : state)
		{
			std::string html = page.render(values);
			bytes = html.size();
			benchmark::DoNotOptimize(html);
		}
		state.SetItemsProcessed(state.iterations() * rows);
		state.counters["page_bytes"] = static_cast<double>(bytes);
	}
#endif
}

// Small pages report microseconds; the table benchmarks run at 1000, 10000 and 100000 rows and
// report milliseconds.
BENCHMARK(SmallPage)->Unit(benchmark::kMicrosecond);
#ifdef WENDRO_BENCH_CTEMPLATE
BENCHMARK(SmallPageCtemplate)->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK(Ours)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
#ifdef WENDRO_BENCH_CTEMPLATE
BENCHMARK(Ctemplate)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
#endif
#ifdef WENDRO_BENCH_MUSTACHE
BENCHMARK(Mustache)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK_MAIN();
