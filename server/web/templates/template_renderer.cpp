#include "server/web/templates/template_renderer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/string_util.h"
#include "server/interface/ITable.h"
#include "server/interface/Types.h"
#include "server/web/templates/table.h"
#include "server/web/templates/template_keys.h"
#include "server/web/templates/template_page.h"
#include "server/web/templates/template_scan.h"

// The language is defined as a scan that edits one text in place at a moving
// position p. Everything before p is final, so it is kept apart in out_ (p is
// what was written there since the text began), and the text from p on lives
// in buf_ from ip_ on. Every edit the scan makes lies at or behind p: removing
// a stretch ahead moves only the few characters between ip_ and the stretch,
// never the tail, which keeps rendering linear. The few places where the scan
// looks back one character hand that character back from out_ to buf_ (UnEmit).
//
// A page wanted in UTF-8 is converted while it grows (PageOut): only the last
// few thousand units are held as UTF-16, so a big page is not held twice.

using template_text::FindUnit;
using template_text::NextLineBreak;
using template_text::NextSpecial;
using template_text::NormalizeLineEnds;
using template_text::npos;
using template_text::PageOut;
using template_keys::FindIn;
using template_keys::IsExactly;
using template_keys::LookupKey;

namespace
{
	// The most a loop reserves ahead in the page, in units.
	constexpr size_t kReserveLimit = size_t(16) << 20;

	template <size_t N>
	constexpr size_t Len(const char16_t (&)[N]) { return N - 1; }

	// State shared by a top render and the renders of its loop bodies and includes.
	struct RenderShared
	{
		TemplateScope& scope;
		bool loggedDepth = false;
		std::vector<std::u16string> parts;  // scratch for key splitting
		std::u16string key;                 // scratch for the key being resolved

		void Log(const std::string& message, int level)
		{
			if (scope.log)
				scope.log(message, level);
		}
	};

	class Renderer
	{
	public:
		// Appends to out; what out held before is not part of this text (its
		// positions start at 0 behind it).
		Renderer(RenderShared& shared, int depth, PageOut& out) : shared_(shared), depth_(depth), out_(out) {}

		// No "\r\n#endif" / "\r\n#endfor" starts at or after the bounds of a text.
		struct Bounds
		{
			size_t endif;
			size_t endfor;
		};
		static Bounds BoundsOf(const std::u16string& text)
		{
			return Bounds{BoundOf(text, u"\r\n#endif"), BoundOf(text, u"\r\n#endfor")};
		}

		// Renders text, whose line ends are already made "\r\n".
		void Run(const std::u16string& text, Bounds bounds)
		{
			buf_.assign(text);
			ip_ = 0;
			pending_ = 0;
			base_ = out_.Size();
			endifBound_ = bounds.endif;
			endforBound_ = bounds.endfor;
			braceCache_ = FindCache();
			quoteCache_ = FindCache();

			while (ip_ < buf_.size())
			{
				if (!MayStartAnything())
				{
					// Pass the run of characters that cannot begin anything; a
					// "\r\n" not followed by "#" is part of it.
					const char16_t* data = buf_.data();
					size_t next = ip_ + 1;
					if (data[ip_] == u'\r' && next < buf_.size() && data[next] == u'\n')
						++next;
					ip_ = NextSpecial(data, next, buf_.size());
					continue;
				}
				// Each directive looks at the position in turn; one that edited
				// the text may send the scan on to a later one at the new position.
				Outcome outcome = kGoOn;
				for (Step step = Step::kVariable; step != Step::kNone;)
				{
					outcome = RunStep(step);
					if (outcome == kToCondition)
						step = Step::kCondition;
					else if (outcome == kToInclude)
						step = Step::kInclude;
					else if (outcome == kGoOn)
						step = NextStep(step);
					else
						break;
				}
				if (outcome == kStop)
					break;
				if (outcome == kRestart)
					continue;
				if (ip_ < buf_.size())
					++ip_;
			}
			Flush();
		}

	private:
		// The directives in the order they look at a position.
		enum class Step
		{
			kVariable,
			kExit,
			kLoop,
			kCondition,
			kInclude,
			kNone  // past the last one
		};

		static Step NextStep(Step step)
		{
			switch (step)
			{
			case Step::kVariable: return Step::kExit;
			case Step::kExit: return Step::kLoop;
			case Step::kLoop: return Step::kCondition;
			case Step::kCondition: return Step::kInclude;
			default: return Step::kNone;
			}
		}

		enum Outcome
		{
			kGoOn,         // nothing here: the next directive looks at the same position
			kRestart,      // the scan goes on at the (new) position with every directive
			kStop,         // the rest of the text is dropped
			kToCondition,  // the condition (then the include) looks at the (new) position
			kToInclude     // the include looks at the (new) position
		};

		// Every directive looks for "#{", "#e", "#f", "#i", "\n#" or "\r\n#" at ip_.
		bool MayStartAnything() const
		{
			const char16_t* data = buf_.data();
			size_t left = buf_.size() - ip_;
			char16_t c = data[ip_];
			if (c == u'#')
			{
				if (left < 2)
					return false;
				char16_t next = data[ip_ + 1];
				return next == u'{' || next == u'e' || next == u'f' || next == u'i';
			}
			if (c == u'\n')
				return left >= 2 && data[ip_ + 1] == u'#';
			if (c == u'\r')
				return left >= 3 && data[ip_ + 1] == u'\n' && data[ip_ + 2] == u'#';
			return false;
		}

		// The scan position p: characters written since this text began.
		size_t Position() const { return out_.Size() - base_ + (ip_ - pending_); }
		bool NothingWritten() const { return Position() == 0; }

		// Characters the scan passed over are copied to out_ only when something
		// else is written there (or the text ends), in one piece.
		void Flush()
		{
			if (ip_ > pending_)
				out_.Append(buf_.data() + pending_, ip_ - pending_);
			pending_ = ip_;
		}
		// Goes on at newIp without copying what lies between.
		void SkipTo(size_t newIp)
		{
			Flush();
			ip_ = pending_ = newIp;
		}

		Outcome RunStep(Step step)
		{
			switch (step)
			{
			case Step::kVariable: return Variable();
			case Step::kExit: return Exit() ? kStop : kGoOn;
			case Step::kLoop: return Loop();
			case Step::kCondition: return Condition();
			default: return Include();
			}
		}

		template <size_t N>
		bool At(size_t pos, const char16_t (&lit)[N]) const
		{
			constexpr size_t n = N - 1;
			return pos <= buf_.size() && buf_.size() - pos >= n &&
				std::memcmp(buf_.data() + pos, lit, n * sizeof(char16_t)) == 0;
		}

		// "\r\n#" at q: the start of every line-form word the searches count.
		bool LineDirectiveAt(size_t q) const
		{
			return buf_.size() - q >= 3 && buf_[q + 1] == u'\n' && buf_[q + 2] == u'#';
		}

		// First "\r" or "\n" at or after from; the end of the text when none.
		size_t LineEnd(size_t from) const
		{
			if (from >= buf_.size())
				return buf_.size();
			return NextLineBreak(buf_.data(), from, buf_.size());
		}

		std::u16string Slice(size_t begin, size_t end) const
		{
			return begin < end ? buf_.substr(begin, end - begin) : std::u16string();
		}

		// One past the last occurrence of lit, 0 when none: no occurrence starts
		// at or after the bound. Kept an upper bound while the text is edited.
		template <size_t N>
		static size_t BoundOf(const std::u16string& text, const char16_t (&lit)[N])
		{
			size_t last = text.rfind(lit);
			return last == npos ? 0 : last + 1;
		}

		// buf_.find(c, from), remembered so that many openers without a closer
		// do not search the same stretch again and again.
		struct FindCache
		{
			size_t from = npos;
			size_t found = npos;
			unsigned generation = 0;
		};

		size_t FindChar(FindCache& cache, char16_t c, size_t from)
		{
			if (cache.generation == generation_ && cache.from != npos && from >= cache.from &&
				(cache.found == npos || from <= cache.found))
				return cache.found;
			cache.from = from;
			cache.found = FindUnit(buf_.data(), from, buf_.size(), c);
			cache.generation = generation_;
			return cache.found;
		}

		ITable* Resolve(size_t begin, size_t end)
		{
			TemplateScope& scope = shared_.scope;
			if (begin < end && scope.current != nullptr &&
				std::char_traits<char16_t>::find(buf_.data() + begin, end - begin, u'.') == nullptr)
			{
				// One part: looked up in place.
				std::u16string_view key(buf_.data() + begin, end - begin);
				ITable* table = FindIn(scope.current, key);
				if (table == nullptr && scope.current != scope.root && scope.root != nullptr)
					table = FindIn(scope.root, key);
				return table;
			}
			std::u16string& key = shared_.key;
			if (begin < end)
				key.assign(buf_, begin, end - begin);
			else
				key.clear();
			return LookupKey(shared_.scope, key, shared_.parts);
		}

		void AppendText(ITable* table)
		{
			// A leaf of ours hands its text over without a copy.
			if (IsExactly<CTablestring>(table))
				out_.Append(static_cast<CTablestring*>(table)->value());
			else
				out_.Append(table->Text());
		}

		// Hands the last character of out_ back to the front of buf_.
		void UnEmit()
		{
			Flush();
			char16_t c = out_.PopBack();
			if (ip_ > 0)
			{
				// Only a position in front of every later search changes, so
				// the find caches stay right.
				buf_[--ip_] = c;
				pending_ = ip_;
			}
			else
			{
				buf_.insert(buf_.begin(), c);
				pending_ = 0;
				endifBound_ = endifBound_ == 0 ? 0 : endifBound_ + 1;
				endforBound_ = endforBound_ == 0 ? 0 : endforBound_ + 1;
				++generation_;
			}
			endifBound_ = std::max(endifBound_, ip_ + 1);
			endforBound_ = std::max(endforBound_, ip_ + 1);
		}

		// After an edit the directives still to look at (next: from the condition
		// or only the include) look at the page's last unit first. Only "#" can
		// begin an include or a start form there, and "\r" a condition's line
		// form: for any other unit the scan goes on where it is, which renders
		// the same without handing the unit back.
		Outcome HandBack(Outcome next)
		{
			char16_t last = ip_ > pending_ ? buf_[ip_ - 1] : out_.HeldLast();
			if (last != 0 && last != u'#' && (next != kToCondition || last != u'\r'))
				return kRestart;
			UnEmit();
			return next;
		}

		// The text from ip_ on becomes buf_[keepBegin, keepEnd) followed by
		// buf_[restBegin, end): the kept part moves up against the rest.
		void Splice(size_t keepBegin, size_t keepEnd, size_t restBegin)
		{
			size_t length = keepEnd - keepBegin;
			size_t newIp = restBegin - length;
			SkipTo(newIp);
			if (length == 0 || newIp == keepBegin)
				return;
			std::memmove(&buf_[newIp], &buf_[keepBegin], length * sizeof(char16_t));
			++generation_;
			// Occurrences moved up, and new ones may straddle the joint.
			endifBound_ = std::max(endifBound_, restBegin);
			endforBound_ = std::max(endforBound_, restBegin);
		}

		void LogDepthOnce()
		{
			if (!shared_.loggedDepth)
			{
				shared_.loggedDepth = true;
				shared_.Log("Template: loops and includes nested deeper than " +
					std::to_string(kMaxTemplateNesting) + " levels are not expanded", LL_WARNING);
			}
		}

		// "#{" key "}". The value goes out as text; the scan goes on behind it.
		Outcome Variable()
		{
			if (!At(ip_, u"#{"))
				return kGoOn;
			size_t close = FindChar(braceCache_, u'}', ip_ + 2);
			size_t keyEnd = close == npos ? buf_.size() : close;
			if (keyEnd - (ip_ + 2) > kMaxTemplateVariableKey)
				return kGoOn;
			ITable* table = Resolve(ip_ + 2, keyEnd);
			if (table == nullptr)
				return kGoOn;
			Flush();
			AppendText(table);
			SkipTo(close == npos ? buf_.size() : close + 1);
			return kRestart;
		}

		// "#exit": the rest of the text is dropped.
		bool Exit() const
		{
			size_t p = Position();
			return (p <= 1 && At(ip_, u"#exit")) || (p != 0 && At(ip_, u"\n#exit"));
		}

		// The "\r\n#endfor" that closes a loop whose body starts at from; npos when none.
		size_t FindLoopEnd(size_t from) const
		{
			size_t nested = 0;
			for (size_t q = from;; ++q)
			{
				q = FindUnit(buf_.data(), q, buf_.size(), u'\r');
				if (q == npos || q >= endforBound_)
					return npos;
				if (!LineDirectiveAt(q))
					continue;
				if (At(q, u"\r\n#foreach"))
					++nested;
				else if (At(q, u"\r\n#endfor"))
				{
					if (nested == 0)
						return q;
					--nested;
				}
			}
		}

		// "#foreach in " key ... "\r\n#endfor".
		Outcome Loop()
		{
			bool line = At(ip_, u"\r\n#foreach in ");
			if (!line && !(Position() <= 1 && At(ip_, u"#foreach in ")))
				return kGoOn;
			size_t d = ip_ + (line ? 2 : 0);
			size_t keyBegin = d + Len(u"#foreach in ");
			size_t keyEnd = LineEnd(keyBegin);
			ITable* list = Resolve(keyBegin, keyEnd);
			if (list != nullptr && depth_ >= kMaxTemplateNesting)
			{
				LogDepthOnce();
				list = nullptr;
			}
			if (list == nullptr)
			{
				// Left as it is: the condition and the include look at the "#",
				// the scan goes on behind it.
				if (line)
					ip_ += 2;
				return kToCondition;
			}
			size_t end = FindLoopEnd(keyEnd);
			if (end == npos)
				return kGoOn;

			std::u16string body = NormalizeLineEnds(Slice(keyEnd, end));
			SkipTo(end + Len(u"\r\n#endfor"));
			TemplateScope& scope = shared_.scope;
			ITable* saved = scope.current;
			struct Restore
			{
				TemplateScope& s;
				ITable* t;
				~Restore() { s.current = t; }
			} restore{scope, saved};
			size_t count = list->Count();
			Bounds bounds = BoundsOf(body);
			// Most bodies render to about their own length: room for that
			// saves copying a growing page again and again.
			if (count > 0 && body.size() <= kReserveLimit / count)
				out_.Reserve(count * body.size());
			Renderer child(shared_, depth_ + 1, out_);
			for (size_t k = 0; k < count; ++k)
			{
				// An item without a table (a leaf or a CTable was looped over)
				// looks its keys up from the root.
				ITable* item = list->ChildAt(k);
				scope.current = item != nullptr ? item : scope.root;
				child.Run(body, bounds);
			}
			scope.current = saved;
			if (NothingWritten())
				return kRestart;
			return HandBack(kToCondition);
		}

		// Where the condition whose first branch starts at s ends: the position of
		// its "\r\n#endif" or the end of the text; else_at gets its first
		// "\r\n#elseif"/"\r\n#else" at depth 0, npos when none.
		size_t FindConditionEnd(size_t s, size_t& elseAt) const
		{
			size_t depth = 0;
			elseAt = npos;
			for (size_t q = s;; ++q)
			{
				q = FindUnit(buf_.data(), q, buf_.size(), u'\r');
				if (q == npos)
					return buf_.size();
				// Past the last "\r\n#endif" nothing can close or mark anything more.
				if (q >= endifBound_ && (depth > 0 || elseAt != npos))
					return buf_.size();
				if (!LineDirectiveAt(q))
					continue;
				if (At(q, u"\r\n#ifdef") || At(q, u"\r\n#ifndef"))
					++depth;
				else if (depth == 0 && At(q, u"\r\n#else"))
				{
					if (elseAt == npos)
						elseAt = q;
				}
				else if (At(q, u"\r\n#endif"))
				{
					if (depth == 0)
						return q;
					--depth;
				}
			}
		}

		// For a condition that does not hold: the branch kept ([keepBegin,
		// keepEnd), empty when none is chosen) and where the replaced text ends.
		// Its "#elseif" and "#else" lines count as removed: the search steps over them.
		void FindChosenBranch(size_t d, size_t& keepBegin, size_t& keepEnd, size_t& replaceEnd)
		{
			size_t depth = 0;
			bool chosen = false;
			size_t branchBegin = 0;
			size_t branchEnd = npos;
			size_t end = buf_.size();
			bool closed = false;
			for (size_t q = d;;)
			{
				q = FindUnit(buf_.data(), q, buf_.size(), u'\r');
				if (q == npos)
					break;
				if (q >= endifBound_ && (depth > 0 || (chosen && branchEnd != npos)))
					break;
				if (!LineDirectiveAt(q))
				{
					++q;
					continue;
				}
				if (At(q, u"\r\n#ifdef") || At(q, u"\r\n#ifndef"))
				{
					++depth;
					++q;
					continue;
				}
				if (depth == 0 && At(q, u"\r\n#elseif"))
				{
					size_t keyBegin = q + Len(u"\r\n#elseif ");
					size_t keyEnd = LineEnd(keyBegin);
					size_t keyLength = keyEnd > keyBegin ? keyEnd - keyBegin : 0;
					size_t removed = std::min(Len(u"\r\n#elseif ") + keyLength, buf_.size() - q);
					if (!chosen && Resolve(keyBegin, keyEnd) != nullptr)
					{
						chosen = true;
						branchBegin = q + removed;
					}
					else if (chosen && branchEnd == npos)
						branchEnd = q;
					q += removed;
					continue;
				}
				if (depth == 0 && At(q, u"\r\n#else"))
				{
					if (!chosen)
					{
						chosen = true;
						branchBegin = q + Len(u"\r\n#else");
					}
					else if (branchEnd == npos)
						branchEnd = q;
					q += Len(u"\r\n#else");
					continue;
				}
				if (At(q, u"\r\n#endif"))
				{
					if (depth == 0)
					{
						end = q;
						closed = true;
						break;
					}
					--depth;
				}
				++q;
			}
			keepBegin = keepEnd = 0;
			if (chosen)
			{
				keepBegin = branchBegin;
				keepEnd = std::max(branchBegin, branchEnd != npos ? branchEnd : end);
			}
			replaceEnd = closed ? std::min(end + Len(u"\r\n#endif"), buf_.size()) : buf_.size();
		}

		// "#ifdef "/"#ifndef " key, with "#elseif", "#else" and "#endif".
		Outcome Condition()
		{
			bool start = Position() <= 1;
			bool line;
			bool ifdef;
			if (start && At(ip_, u"#ifdef "))
				line = false, ifdef = true;
			else if (At(ip_, u"\r\n#ifdef "))
				line = true, ifdef = true;
			else if (start && At(ip_, u"#ifndef "))
				line = false, ifdef = false;
			else if (At(ip_, u"\r\n#ifndef "))
				line = true, ifdef = false;
			else
				return kGoOn;
			size_t d = ip_ + (line ? 2 : 0);
			size_t keyBegin = d + (ifdef ? Len(u"#ifdef ") : Len(u"#ifndef "));
			size_t keyEnd = LineEnd(keyBegin);
			bool holds = (Resolve(keyBegin, keyEnd) != nullptr) == ifdef;

			if (holds)
			{
				// The directive line goes (in the start form with the two
				// characters of its line break); the first branch stays.
				SkipTo(line ? keyEnd : std::min(keyEnd + 2, buf_.size()));
				size_t elseAt;
				size_t end = FindConditionEnd(ip_, elseAt);
				size_t removeEnd = std::min(end + Len(u"\r\n#endif"), buf_.size());
				Splice(ip_, elseAt != npos ? elseAt : end, removeEnd);
				if (NothingWritten())
					return kToInclude;
				return HandBack(kToInclude);
			}

			size_t keepBegin, keepEnd, replaceEnd;
			FindChosenBranch(d, keepBegin, keepEnd, replaceEnd);
			if (!line && keepEnd - keepBegin > 1)
				keepBegin += 2;
			Splice(keepBegin, keepEnd, replaceEnd);
			if (NothingWritten())
				return kRestart;
			return HandBack(kToInclude);
		}

		// "#include \"name\"". The rendered file goes out as text.
		Outcome Include()
		{
			if (!At(ip_, u"#include \""))
				return kGoOn;
			size_t nameBegin = ip_ + Len(u"#include \"");
			size_t close = FindChar(quoteCache_, u'"', nameBegin);
			if (close == npos)
				return kGoOn;
			std::u16string name = Slice(nameBegin, close);
			SkipTo(close + 1);
			RenderInclude(name);
			return kRestart;
		}

		// Appends the rendered file.
		void RenderInclude(const std::u16string& name)
		{
			if (depth_ >= kMaxTemplateNesting)
			{
				LogDepthOnce();
				return;
			}
			// A file may include itself (a tree page renders each level with the
			// same file); the depth limit above stops one that never ends.
			if (!shared_.scope.readInclude)
				return;
			std::u16string text = NormalizeLineEnds(shared_.scope.readInclude(name));
			Renderer(shared_, depth_ + 1, out_).Run(text, BoundsOf(text));
		}

		RenderShared& shared_;
		const int depth_;
		PageOut& out_;  // the text before the scan position, after base_
		size_t base_ = 0;
		std::u16string buf_;   // the text from the scan position on, from ip_
		size_t ip_ = 0;
		size_t pending_ = 0;   // buf_[pending_, ip_) is passed over but not yet in out_
		// No "\r\n#endif" / "\r\n#endfor" starts at or after these positions.
		size_t endifBound_ = 0;
		size_t endforBound_ = 0;
		unsigned generation_ = 0;  // raised by every edit of buf_, for the find caches
		FindCache braceCache_;
		FindCache quoteCache_;
	};
}

namespace
{
	void RenderTop(const std::u16string& text, TemplateScope& scope, PageOut& out)
	{
		RenderShared shared{scope, false, {}, {}};
		std::u16string normalized = NormalizeLineEnds(text);
		out.Reserve(normalized.size());
		Renderer(shared, 0, out).Run(normalized, Renderer::BoundsOf(normalized));
	}
}

std::u16string RenderTemplateText(const std::u16string& text, TemplateScope& scope)
{
	PageOut out(nullptr);
	RenderTop(text, scope, out);
	return std::move(out.Units());
}

bool RenderTemplateUtf8(const std::u16string& text, TemplateScope& scope, std::string& page)
{
	page.clear();
	PageOut out(&page);
	RenderTop(text, scope, out);
	return out.Finish();
}
