/*
 * Builds the backend's request frames, recognises whole reply frames (both carry a 4-byte
 * little-endian length in front of the text), and escapes parameter values and settings text
 * before they go into a request.
 */
#include "gui/core/backend_framing.h"

#include "gui/core/tray_helpers.h"

namespace
{
	void AppendLength(std::string& frame, uint32_t n)
	{
		// Lowest byte first: n = 258 appends 0x02, 0x01, 0x00, 0x00.
		for (int shift = 0; shift < 32; shift += 8)
			frame += static_cast<char>((n >> shift) & 0xFF);
	}
}

std::string EscapeParamValue(const std::string& value)
{
	// "%" first, so the "%" of the later escapes is not escaped again.
	std::string result = ReplaceAll("%", "%25", value);
	result = ReplaceAll("=", "%3D", result);
	result = ReplaceAll("&", "%26", result);
	return ReplaceAll("$", "%24", result);
}

void EscapeSettingsText(std::string& text)
{
	std::string result;
	result.reserve(text.size());
	for (char c : text)
	{
		if (c == '#')
			result += "$r";
		else if (c == '$')
			result += "$$";
		else
			result += c;
	}
	text.swap(result);
}

std::string BuildRequestFrame(const std::string& command, const std::string& password, const std::string& params)
{
	std::string text = command + "#pw=" + password;
	if (!params.empty())
		text += "&" + params;
	std::string frame;
	frame.reserve(4 + text.size());
	AppendLength(frame, static_cast<uint32_t>(text.size()));
	frame += text;
	return frame;
}

bool ReplyFrameComplete(const std::string& buffer, std::string* body)
{
	if (buffer.size() < 4)
		return false;
	uint32_t n = 0;
	for (int i = 3; i >= 0; --i)
		n = (n << 8) | static_cast<unsigned char>(buffer[i]);
	// size() is at least 4 here, so the subtraction cannot wrap; a length of 10 returns false
	// until 14 bytes are buffered.
	if (buffer.size() - 4 < n)
		return false;
	body->assign(buffer, 4, n);
	return true;
}
