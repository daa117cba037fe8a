// MD5 throughput over one 256 MiB buffer of pseudo-random bytes.
//   md5_bench [benchmark flags]      runs the benchmark
//   md5_bench --write-buffer=FILE    writes the same bytes to FILE and prints
//                                    their digest (for md5_vs_md5sum.sh)
#include "server/text/md5.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace
{
	// 256 << 20 = 268435456 bytes. This is a multiple of 4, so the fill loop's 4-byte copies end
	// exactly at the end. It also fits the unsigned int passed to update.
	const size_t kBufferSize = 256u << 20;

	const std::string& Buffer()
	{
		// Made once with a fixed seed, so every run and the --write-buffer file hash the same
		// bytes.
		static const std::string buffer = []() {
			std::string bytes(kBufferSize, '\0');
			std::mt19937 generator(1321);
			for (size_t i = 0; i < bytes.size(); i += 4)
			{
				uint32_t value = generator();
				// Copies the 32-bit value in host byte order, so the bytes depend on the machine's
				// endianness.
				std::memcpy(&bytes[i], &value, 4);
			}
			return bytes;
		}();
		return buffer;
	}

	std::string DigestOf(const std::string& bytes)
	{
		MD5 md5;
		md5.update(bytes.data(), static_cast<unsigned int>(bytes.size()));
		// The digest is only read after finalize.
		md5.finalize();
		return md5.hex_digest();
	}

	void BM_Md5_256MiB(benchmark::State& state)
	{
		const std::string& bytes = Buffer();
		for (auto _ : state)
		{
			std::string digest = DigestOf(bytes);
			benchmark::DoNotOptimize(digest);
		}
		// Bytes per iteration times iterations, so the report shows throughput.
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
	}
	BENCHMARK(BM_Md5_256MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);
}

int main(int argc, char** argv)
{
	const char* flag = "--write-buffer=";
	// Only a single argument of this form writes the file; any other arguments go to the benchmark
	// library.
	if (argc == 2 && std::strncmp(argv[1], flag, std::strlen(flag)) == 0)
	{
		const char* path = argv[1] + std::strlen(flag);
		std::FILE* file = std::fopen(path, "wb");
		if (file == nullptr || std::fwrite(Buffer().data(), 1, Buffer().size(), file) != Buffer().size())
		{
			std::fprintf(stderr, "cannot write %s\n", path);
			return 1;
		}
		std::fclose(file);
		std::printf("%s\n", DigestOf(Buffer()).c_str());
		return 0;
	}
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	return 0;
}
