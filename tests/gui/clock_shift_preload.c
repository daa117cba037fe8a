/* Preloaded into the tray program by its tests: time() runs ahead of the
 * system clock by the number of seconds in the file that
 * WENDRO_TEST_CLOCK_SHIFT_FILE names (0 while it is missing), read on every
 * call. Lets a test reach the poller's ten-minute update check in seconds. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static long ClockShift(void)
{
	const char* path = getenv("WENDRO_TEST_CLOCK_SHIFT_FILE");
	long shift = 0;
	FILE* file = path != NULL ? fopen(path, "r") : NULL;
	if (file != NULL)
	{
		if (fscanf(file, "%ld", &shift) != 1)
			shift = 0;
		fclose(file);
	}
	return shift;
}

time_t time(time_t* out)
{
	struct timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	const time_t t = now.tv_sec + ClockShift();
	if (out != NULL)
		*out = t;
	return t;
}
