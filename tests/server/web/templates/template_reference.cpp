// The template scan written the slow, literal way: one text edited in place at
// a moving position, each rule applied as worded. The linear renderer must
// give the same page for every text; the tests and the fuzz target compare.
#include "template_reference.h"

#include <algorithm>
#include <vector>

#include "server/interface/ITable.h"
#include "server/web/templates/template_renderer.h"

namespace
{
	// Stands for the u16string not-found value; it also marks an else, loop end or branch end that
	// has not been seen yet.
	constexpr size_t npos = std::u16string::npos;

	struct Reference
	{
		// Every key lookup goes through this scope; the loop step points its current table at each
		// item and afterwards puts the old one back, so the caller finds it unchanged.
		TemplateScope& scope;

		// True only when the whole literal starts at p; a position at the very end never matches a
		// non-empty literal, and the first test stops compare from being called past the end.
		static bool At(const std::u16string& t, size_t p, const std::u16string& lit)
		{
			return p <= t.size() && t.compare(p, lit.size(), lit) == 0 && t.size() - p >= lit.size();
		}

		static size_t KeyEnd(const std::u16string& t, size_t from)
		{
			size_t e = from < t.size() ? t.find_first_of(u"\r\n", from) : npos;
			return e == npos ? t.size() : e;
		}

		static std::u16string Sub(const std::u16string& t, size_t b, size_t e)
		{
			return b < e && b < t.size() ? t.substr(b, e - b) : std::u16string();
		}

		ITable* Resolve(const std::u16string& key) { return FindTemplateTable(scope, key); }

		std::u16string Render(std::u16string t, int depth)
		{
			// Starts at 1, so a LF in the first place gets no CR; after an insert i is moved onto
			// the LF, so "a\nb" becomes "a\r\nb" and an existing CRLF is never doubled.
			for (size_t i = 1; i < t.size(); ++i)
			{
				if (t[i] == u'\n' && t[i - 1] != u'\r')
					t.insert(i++, 1, u'\r');
			}
			size_t p = 0;
			while (p < t.size())
			{
				bool restart = false;
				// The steps are tried in order at one position; a continue passes to the next
				// step, and a step that rewrote the text sets restart so the scan goes on from p
				// without stepping past it.
				for (int step = 3; step <= 7 && !restart; ++step)
				{
					if (step == 3 && At(t, p, u"#{"))
					{
						size_t close = t.find(u'}', p + 2);
						size_t keyEnd = close == npos ? t.size() : close;
						// A key longer than the limit stays as text; with no closing brace the key
						// and the replaced span run to the end, so "x #{v" gives "x V".
						if (keyEnd - (p + 2) > kMaxTemplateVariableKey)
							continue;
						if (ITable* table = Resolve(Sub(t, p + 2, keyEnd)))
						{
							std::u16string value = table->Text();
							t.replace(p, (close == npos ? t.size() : close + 1) - p, value);
							// p moves past the inserted value, so nothing in a value is ever read
							// as a directive.
							p += value.size();
							restart = true;
						}
					}
					else if (step == 4)
					{
						// The start form counts at position 0 or 1, which lets one unit such as a
						// byte-order mark come first; the line form cuts at the LF and keeps the
						// CR before it, so "one\r\n#exit" leaves "one\r".
						if ((p <= 1 && At(t, p, u"#exit")) || (p != 0 && At(t, p, u"\n#exit")))
						{
							t.resize(p);
							return t;
						}
					}
					else if (step == 5)
					{
						bool line = At(t, p, u"\r\n#foreach in ");
						if (!line && !(p <= 1 && At(t, p, u"#foreach in ")))
							continue;
						size_t d = line ? p + 2 : p;
						size_t keyEnd = KeyEnd(t, d + 12);
						ITable* list = Resolve(Sub(t, d + 12, keyEnd));
						if (list != nullptr && depth >= kMaxTemplateNesting)
							list = nullptr;
						if (list == nullptr)
						{
							// An unresolved list, or one nested too deep, stays as text; for the
							// line form p moves to the "#", where the later steps look.
							p = d;
							continue;  // steps 6 and 7 at d
						}
						size_t end = npos;
						size_t nested = 0;
						for (size_t q = keyEnd; q < t.size(); ++q)
						{
							if (At(t, q, u"\r\n#foreach"))
								++nested;
							else if (At(t, q, u"\r\n#endfor"))
							{
								if (nested == 0)
								{
									end = q;
									break;
								}
								--nested;
							}
						}
						if (end == npos)
							continue;
						// The body starts with the CRLF that ends the directive line and stops
						// before the 9-unit "\r\n#endfor". In the line form the CRLF before the
						// directive is cut off too, so the three-row list gives "<ul>", then
						// "\r\n<li>A</li>" three times, then "\r\n</ul>".
						std::u16string body = t.substr(keyEnd, end - keyEnd);
						std::u16string rest = t.substr(end + 9);
						t.resize(p);
						ITable* saved = scope.current;
						for (size_t k = 0; k < list->Count(); ++k)
						{
							ITable* item = list->ChildAt(k);
							scope.current = item != nullptr ? item : scope.root;
							t += Render(body, depth + 1);
						}
						scope.current = saved;
						size_t r = t.size();
						t += rest;
						// Loop output is never scanned again; an empty result at the start leaves
						// nothing before the rest, so the scan starts over at 0.
						if (r == 0)
						{
							p = 0;
							restart = true;
						}
						else
							p = r - 1;  // steps 6 and 7 at the character before the rest
					}
					else if (step == 6)
					{
						bool line = false;
						size_t word = 0;
						bool ifdef = true;
						if (p <= 1 && At(t, p, u"#ifdef "))
							word = 7;
						else if (At(t, p, u"\r\n#ifdef "))
							line = true, word = 7;
						else if (p <= 1 && At(t, p, u"#ifndef "))
							word = 8, ifdef = false;
						else if (At(t, p, u"\r\n#ifndef "))
							line = true, word = 8, ifdef = false;
						else
							continue;
						size_t d = line ? p + 2 : p;
						size_t keyEnd = KeyEnd(t, d + word);
						bool holds = (Resolve(Sub(t, d + word, keyEnd)) != nullptr) == ifdef;
						if (holds)
						{
							// The line form erases from its CRLF to the key end and keeps the CRLF
							// after the key; the start form also erases the two units after the
							// key, because no line comes before it.
							size_t removeTo = line ? keyEnd : std::min(keyEnd + 2, t.size());
							t.erase(p, removeTo - p);
							size_t s = p;
							size_t depthCount = 0;
							size_t elseAt = npos;
							size_t end = t.size();
							for (size_t q = s; q < t.size(); ++q)
							{
								if (At(t, q, u"\r\n#ifdef") || At(t, q, u"\r\n#ifndef"))
									++depthCount;
								else if (depthCount == 0 && (At(t, q, u"\r\n#elseif") || At(t, q, u"\r\n#else")))
								{
									if (elseAt == npos)
										elseAt = q;
								}
								else if (At(t, q, u"\r\n#endif"))
								{
									if (depthCount == 0)
									{
										end = q;
										break;
									}
									--depthCount;
								}
							}
							// Removes the 8-unit "\r\n#endif", or nothing when there is none, then
							// everything from the first level-zero else marker up to it. So
							// "x\r\n#ifdef a\r\nA\r\n#endif\r\nz" with a set gives "x\r\nA\r\nz".
							t.erase(end, 8);
							if (elseAt != npos)
								t.erase(elseAt, end - elseAt);
							p = s == 0 ? 0 : s - 1;  // step 7 at the position before
						}
						else
						{
							size_t depthCount = 0;
							bool chosen = false;
							size_t branchBegin = 0;
							size_t branchEnd = npos;
							size_t end = t.size();
							bool closed = false;
							for (size_t u = d; u < t.size();)
							{
								if (At(t, u, u"\r\n#ifdef") || At(t, u, u"\r\n#ifndef"))
									++depthCount;
								else if (depthCount == 0 && At(t, u, u"\r\n#elseif"))
								{
									size_t k2 = u + 10;
									size_t k2End = KeyEnd(t, k2);
									std::u16string key2 = Sub(t, k2, k2End);
									if (!chosen && Resolve(key2) != nullptr)
									{
										chosen = true;
										branchBegin = u;
									}
									else if (chosen && branchEnd == npos)
										branchEnd = u;
									t.erase(u, 10 + key2.size());
									continue;
								}
								else if (depthCount == 0 && At(t, u, u"\r\n#else"))
								{
									if (!chosen)
									{
										chosen = true;
										branchBegin = u;
									}
									else if (branchEnd == npos)
										branchEnd = u;
									t.erase(u, 7);
									continue;
								}
								else if (At(t, u, u"\r\n#endif"))
								{
									if (depthCount == 0)
									{
										end = u;
										closed = true;
										break;
									}
									--depthCount;
								}
								++u;
							}
							std::u16string kept;
							if (chosen)
								kept = Sub(t, branchBegin, branchEnd != npos ? branchEnd : end);
							// The kept branch starts with the CRLF from its marker line; in the
							// start form no line comes before the block, so that CRLF is dropped.
							if (!line && kept.size() > 1)
								kept.erase(0, 2);
							size_t replaceEnd = closed ? std::min(end + 8, t.size()) : t.size();
							t.replace(p, replaceEnd - p, kept);
							if (p == 0)
								restart = true;
							else
								p = p - 1;  // step 7 at the position before
						}
					}
					else if (step == 7 && At(t, p, u"#include \""))
					{
						size_t close = t.find(u'"', p + 10);
						if (close == npos)
							continue;
						std::u16string name = t.substr(p + 10, close - p - 10);
						t.erase(p, close + 1 - p);
						std::u16string included;
						// The included text is rendered on its own, one level deeper with the same
						// scope, then inserted and skipped. Past the limit, or with no reader, the
						// directive just vanishes, and this is what ends a file that includes
						// itself.
						if (depth < kMaxTemplateNesting && scope.readInclude)
							included = Render(scope.readInclude(name), depth + 1);
						t.insert(p, included);
						p += included.size();
						restart = true;
					}
				}
				if (!restart)
					++p;
			}
			return t;
		}
	};
}

std::u16string RenderTemplateReference(const std::u16string& text, TemplateScope& scope)
{
	Reference reference{scope};
	return reference.Render(text, 0);
}
