#pragma once

class Quenlix;

// Interim: the real component replaces this.
class DatabaseRegistry
{
public:
	explicit DatabaseRegistry(Quenlix&) {}
};
