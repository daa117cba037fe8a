// The tray program's backend reply readers and its percent decoder over
// arbitrary bytes: no crash, no hang, no exception, and the grammar's own
// invariants hold. GUI_FUZZ_READER selects the reader (one binary each).
#include <cstddef>
#include <cstdint>
#include <string>

#include "gui/core/backend_framing.h"
#include "gui/core/backend_replies.h"
#include "gui/core/tray_helpers.h"

namespace
{
	void Check(bool condition)
	{
		if (!condition)
			__builtin_trap();
	}

	[[maybe_unused]] size_t Count(const std::string& text, char c)
	{
		size_t n = 0;
		for (char x : text)
			n += x == c;
		return n;
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const std::string bytes(reinterpret_cast<const char*>(data), size);
#if GUI_FUZZ_READER == 1
	// "1GET BACKUP DIRS": one directory per pair of lines.
	const size_t lines = bytes.empty() ? 0 : Count(bytes, '\n') + 1;
	Check(ReadBackupDirs(bytes).size() == (lines + 1) / 2);
#elif GUI_FUZZ_READER == 2
	// "STATUS".
	const StatusInfo status = ReadStatus(bytes);
	Check(!status.paused || bytes.find("P") != std::string::npos);
#elif GUI_FUZZ_READER == 3
	// "GET LOGPOINTS".
	Check(ReadLogPoints(bytes).size() <= Count(bytes, '\n') + 1);
#elif GUI_FUZZ_READER == 4
	// "GET LOGDATA".
	Check(ReadLogData(bytes).size() <= Count(bytes, '\n') + 1);
#elif GUI_FUZZ_READER == 5
	// "STATUS DETAIL", and the reply framing around it.
	const StatusDetails details = ReadStatusDetails(bytes);
	Check(details.ok || details.servers.size() <= bytes.size());
	std::string body;
	if (ReplyFrameComplete(bytes, &body))
		Check(body.size() + 4 <= bytes.size());
#elif GUI_FUZZ_READER == 6
	// The percent decoder and the tray's URL-encoded parameters.
	Check(PercentDecode(bytes).size() <= bytes.size());
	WStrMap params;
	tray::ParseUrlEncoded(bytes, params);
	Check(params.size() <= bytes.size());
#else
#error "GUI_FUZZ_READER selects the reader"
#endif
	return 0;
}
