// The page a render writes, in UTF-16 or converted to UTF-8 while it grows.
// Not thread safe: one render owns it.
#pragma once

#include <cstddef>
#include <string>

namespace template_text
{
// The page the renderer writes: the text before the scan position of the
// top text. Without a UTF-8 string it keeps every unit (Units() is the
// page). With one, all but the last units are converted into it as the
// page grows, each time up to a whole code point; the page still reads as
// its units (Size, PopBack), and the result is exactly the conversion of
// the whole page at the end.
class PageOut
{
public:
	// utf8: where the page is converted to (borrowed; it must outlive the
	// page), or null for a page kept in units.
	explicit PageOut(std::string* utf8) : utf8_(utf8) {}
	PageOut(const PageOut&) = delete;
	PageOut& operator=(const PageOut&) = delete;

	// Units written so far.
	size_t Size() const { return converted_ + window_.size(); }
	void Append(const char16_t* data, size_t count)
	{
		window_.append(data, count);
		if (window_.size() >= kWindow && utf8_ != nullptr && !invalid_)
			Drain();
	}
	void Append(const std::u16string& text) { Append(text.data(), text.size()); }
	// Takes the last unit off the page; the page is not empty.
	char16_t PopBack()
	{
		if (!window_.empty())
		{
			char16_t c = window_.back();
			window_.pop_back();
			return c;
		}
		return PopConverted();
	}
	// The last unit while it is still held as a unit; 0 when it was
	// converted already (or the page is empty).
	char16_t HeldLast() const { return window_.empty() ? 0 : window_.back(); }
	// Room for about units more.
	void Reserve(size_t units);
	// Without a UTF-8 string: the page.
	std::u16string& Units() { return window_; }
	// Converts the rest. False when the page holds an unpaired surrogate:
	// the UTF-8 string then ends before it.
	bool Finish();

private:
	// Units held before a conversion: small enough to stay in the caches.
	static constexpr size_t kWindow = 4096;

	void Drain();
	// PopBack when every unit is converted already.
	char16_t PopConverted();

	std::u16string window_;  // the last units of the page, not yet converted
	std::string* utf8_;
	size_t converted_ = 0;   // units converted into utf8_
	bool invalid_ = false;   // an unpaired surrogate was met: no more conversions
};
}  // namespace template_text
