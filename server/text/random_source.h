// The server object's random numbers: one MT19937 generator per server object,
// guarded by its random mutex, and the operating system's secure source with
// the generator as fallback. Owned by the server object; every member may be
// called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "server/locks/host_mutex.h"

class LogSink;

class RandomSource
{
public:
	// Seeds the generator with the time in seconds, then again with a secure
	// value (the time seed only shows when the secure source fails). The
	// log must work already (a failing secure source logs) and outlive it.
	explicit RandomSource(LogSink& log);
	~RandomSource();
	RandomSource(const RandomSource&) = delete;
	RandomSource& operator=(const RandomSource&) = delete;

	// The next generator output. Takes the random mutex.
	uint32_t Next();
	// n consecutive outputs under one hold of the random mutex.
	std::vector<uint32_t> NextVector(size_t n);
	// One output per 4 bytes, least significant byte first; a last group of 1
	// to 3 bytes takes the lowest bytes of one more output. One hold of the
	// random mutex for the whole run.
	void FillBytes(char* dest, size_t length);

	// One value of the secure source; when it fails, logs "Error generating
	// secure random number" (level 2) and returns Next() instead. No lock of
	// its own.
	uint32_t Secure32();
	std::vector<uint32_t> SecureVector(size_t n);
	// As FillBytes, each value from Secure32.
	void SecureBytes(char* dest, size_t length);

	// Restarts the generator from seed (the reference seeding). Takes the
	// random mutex.
	void Seed(uint32_t seed);

private:
	LogSink& log_;
	HostMutex mutex_;  // the random mutex
	std::mt19937 generator_ GUARDED_BY(mutex_);
};
