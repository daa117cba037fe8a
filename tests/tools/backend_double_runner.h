// Runs wendro_backend_double (tests/tools/backend_double.cpp) as a child
// process for one test: started by the constructor on 127.0.0.1:35623, ended
// by the destructor, also when the test fails. Tests that use it take the
// CTest resource lock "backend_port". One thread; not thread safe.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class BackendDouble
{
public:
	// script: the double's rules (see backend_double.cpp), lines joined by "\n".
	// Waits at most 5 s for the double to listen; Running() tells whether it did.
	explicit BackendDouble(const std::string& script);
	~BackendDouble();
	BackendDouble(const BackendDouble&) = delete;
	BackendDouble& operator=(const BackendDouble&) = delete;

	bool Running() const { return pid_ > 0; }
	// Every request frame received so far, byte for byte, in arrival order.
	std::vector<std::string> Requests() const;
	// The same as texts: frames without their 4 length bytes.
	std::vector<std::string> RequestTexts() const;
	// How many request texts so far begin with prefix.
	size_t CountRequests(const std::string& prefix) const;
	// Ends the double now (the destructor does it otherwise).
	void Stop();

	// Bytes percent-escaped for a script field (every byte outside 0x21..0x7E,
	// and "%", as %XX).
	static std::string Escape(const std::string& bytes);
	// A request frame as the tray program must send it: 4-byte little-endian
	// length, then text.
	static std::string Frame(const std::string& text);

private:
	std::string dir_;
	std::string recordPath_;
	int pid_ = -1;
};
