#pragma once

#include <cstdint>
#include <string>

// One entry of the in-memory log ring; its layout is part of the plug-in contract.
struct LogRingEntry
{
	std::string message;   // UTF-8
	int level = -1;
	int64_t id = -1;       // -1: an empty entry; increasing from 0
	int64_t time = 0;      // seconds since 1970 (IServer::NowSeconds)
};
