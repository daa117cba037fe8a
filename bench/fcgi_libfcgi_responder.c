/* The comparison backend of the FastCGI benchmark: a minimal multithreaded
 * libfcgi responder answering every request like the example plug-in's
 * "hello" action. It reads the request body to its end first (a multipart
 * upload is drained, nothing kept), so an upload measures what receiving the
 * body costs a responder that does nothing with it. Benchmark only.
 *   fcgi_libfcgi_responder PORT THREADS */
#include <fcgiapp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

static int g_socket;

static void* Serve(void* unused)
{
	(void)unused;
	FCGX_Request request;
	FCGX_InitRequest(&request, g_socket, 0);
	char* body = malloc(65536);
	while (FCGX_Accept_r(&request) >= 0)
	{
		while (FCGX_GetStr(body, 65536, request.in) > 0)
		{
		}
		FCGX_PutS("Content-type: text/plain; charset=UTF-8\r\n\r\nHello, world!\n", request.out);
		FCGX_Finish_r(&request);
	}
	free(body);
	return NULL;
}

int main(int argc, char** argv)
{
	if (argc < 3)
	{
		fprintf(stderr, "usage: %s PORT THREADS\n", argv[0]);
		return 2;
	}
	char address[32];
	snprintf(address, sizeof(address), "127.0.0.1:%s", argv[1]);
	FCGX_Init();
	g_socket = FCGX_OpenSocket(address, 10000);
	if (g_socket < 0)
		return 1;
	int threads = atoi(argv[2]);
	if (threads < 1)
		threads = 1;
	pthread_t* ids = calloc((size_t)threads, sizeof(pthread_t));
	for (int i = 0; i < threads; ++i)
		pthread_create(&ids[i], NULL, Serve, NULL);
	for (int i = 0; i < threads; ++i)
		pthread_join(ids[i], NULL);
	return 0;
}
