/*
 * Builds the port's limits from the FcgiLimits defaults, replacing each field whose parameter
 * parses wholly as a finite number in range. Seconds are rounded to milliseconds and counts
 * truncated, and maxConnections follows the descriptor limit.
 */
#include "server/web/fastcgi/fcgi_limits.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "server/interface/IServer.h"
#include "platform/descriptor_limit.h"

namespace
{
// The whole text as a finite number of at least `least`; false otherwise.
bool ReadNumber(const std::string& text, double least, double& out)
{
	if (text.empty())
		return false;
	char* end = nullptr;
	// strtod reports overflow only through errno, so errno is cleared first, and the end check
	// rejects trailing text such as "5s".
	errno = 0;
	const double value = std::strtod(text.c_str(), &end);
	if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value) || value < least)
		return false;
	out = value;
	return true;
}

void Seconds(IServer& server, const char* key, int64_t& ms)
{
	double value = 0;
	// At most about 68 years, so that the milliseconds fit every later sum.
	if (ReadNumber(server.GetParameter(key, ""), 0.001, value) && value < 2.0e9)
		ms = static_cast<int64_t>(value * 1000.0 + 0.5);
}

template <typename T>
void Count(IServer& server, const char* key, T& n, double least = 1)
{
	double value = 0;
	// The cast drops fractions, so "2.9" parts becomes 2. The bound stays below 2^53, where
	// doubles still hold whole numbers exactly.
	if (ReadNumber(server.GetParameter(key, ""), least, value) && value < 9.0e15)
		n = static_cast<T>(value);
}
}  // namespace

FcgiLimits FcgiLimitsFromParameters(IServer& server)
{
	FcgiLimits limits;
	Seconds(server, "fcgi_send_timeout", limits.sendTimeoutMs);
	Seconds(server, "fcgi_idle_timeout", limits.idleTimeoutMs);
	Seconds(server, "fcgi_request_timeout", limits.requestTimeoutMs);
	Seconds(server, "fcgi_body_timeout", limits.bodyTimeoutMs);
	Seconds(server, "fcgi_stop_timeout", limits.stopTimeoutMs);
	Seconds(server, "fcgi_refusal_timeout", limits.refusalTimeoutMs);
	Count(server, "fcgi_output_buffer", limits.outputBufferBytes);
	Count(server, "fcgi_max_answer_spill", limits.maxAnswerSpillBytes, 0);
	Count(server, "fcgi_body_spill_size", limits.bodySpillBytes);
	Count(server, "fcgi_max_body_size", limits.maxBodyBytes);
	Count(server, "fcgi_max_parts", limits.maxParts);
	Count(server, "fcgi_max_params_size", limits.maxParamsBytes);
	Count(server, "fcgi_max_requests_per_connection", limits.maxRequestsPerConnection);
	// A limit of 0 or less, as when it cannot be read, keeps the 1024 default.
	const long descriptors = platform::DescriptorLimit();
	if (descriptors > 0)
		limits.maxConnections = static_cast<size_t>(descriptors);
	Count(server, "fcgi_body_memory", limits.bodyMemoryBytes);
	Count(server, "fcgi_params_memory", limits.paramsMemoryBytes);
	return limits;
}
