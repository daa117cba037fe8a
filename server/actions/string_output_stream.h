#pragma once

#include <string>

#include "server/interface/IOutputStream.h"

// Collects an action's output in memory (IServer::ExecuteToString). Never
// throws on write. Not thread safe: one action writes to it at a time.
class CStringOutputStream : public IOutputStream
{
public:
	// error_stream is ignored: everything goes into the one text.
	void Write(const char* data, size_t length, bool error_stream = false) override;
	void Write(const std::string& data) override;
	std::string Text() const { return text_; }

private:
	std::string text_;
};
