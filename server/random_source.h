#pragma once

class Quenlix;

// Interim: the real component replaces this.
class RandomSource
{
public:
	explicit RandomSource(Quenlix&) {}
};
