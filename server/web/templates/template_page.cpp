#include "server/web/templates/template_page.h"

#include <cstdint>

#include <utf8.h>

#include "server/web/templates/template_scan.h"

namespace template_text
{
void PageOut::Reserve(size_t units)
{
	if (utf8_ != nullptr)
		utf8_->reserve(utf8_->size() + units);
	else
		window_.reserve(window_.size() + units);
}

bool PageOut::Finish()
{
	if (utf8_ == nullptr)
		return true;
	try
	{
		AppendUtf8(window_.data(), window_.size(), *utf8_);
	}
	catch (const utf8::exception&)
	{
		return false;
	}
	converted_ += window_.size();
	window_.clear();
	return true;
}

void PageOut::Drain()
{
	// A lead surrogate waits for the unit after it.
	size_t end = window_.size();
	if (IsLeadSurrogate(window_[end - 1]))
		--end;
	size_t before = utf8_->size();
	try
	{
		AppendUtf8(window_.data(), end, *utf8_);
	}
	catch (const utf8::exception&)
	{
		// The rest stays in units; Finish converts it up to the bad unit.
		utf8_->resize(before);
		invalid_ = true;
		return;
	}
	converted_ += end;
	window_.erase(0, end);
}

char16_t PageOut::PopConverted()
{
	// What was converted is whole code points, made here.
	auto begin = utf8_->end();
	uint32_t cp = utf8::unchecked::prior(begin);
	utf8_->erase(static_cast<size_t>(begin - utf8_->begin()));
	if (cp < 0x10000)
	{
		--converted_;
		return static_cast<char16_t>(cp);
	}
	converted_ -= 2;
	cp -= 0x10000;
	window_.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
	return static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
}
}  // namespace template_text
