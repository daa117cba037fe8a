#pragma once

class Quenlix;

// Interim: the real component replaces this.
class PluginTable
{
public:
	explicit PluginTable(Quenlix&) {}
};
