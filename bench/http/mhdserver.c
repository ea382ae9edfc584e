/* A reference server on libmicrohttpd: one internal thread on epoll, answering every
 * request with `{}` as application/json and closing the connection after it.
 *
 *   mhdserver --port N
 *
 * Listens on 127.0.0.1 only; SIGTERM or SIGINT stops the daemon and ends it. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* One response for every request; the library counts its references. */
static enum MHD_Result answer(void* cls, struct MHD_Connection* connection, const char* url, const char* method,
                              const char* version, const char* upload_data, size_t* upload_data_size,
                              void** request_state) {
  (void)url;
  (void)method;
  (void)version;
  (void)upload_data;
  (void)request_state;
  /* A body, if any, is taken and dropped; the answer goes out once it has all come. */
  if (*upload_data_size != 0) {
    *upload_data_size = 0;
    return MHD_YES;
  }
  return MHD_queue_response(connection, MHD_HTTP_OK, (struct MHD_Response*)cls);
}

int main(int argc, char** argv) {
  int port = 0;
  if (argc == 3 && strcmp(argv[1], "--port") == 0) port = atoi(argv[2]);
  if (port <= 0 || port > 65535) {
    fprintf(stderr, "usage: mhdserver --port N\n");
    return 2;
  }

  static const char body[] = "{}";
  struct MHD_Response* response =
      MHD_create_response_from_buffer(sizeof body - 1, (void*)body, MHD_RESPMEM_PERSISTENT);
  if (response == NULL || MHD_add_response_header(response, "Content-Type", "application/json") != MHD_YES ||
      MHD_add_response_header(response, "Connection", "close") != MHD_YES) {
    fprintf(stderr, "mhdserver: cannot build the response\n");
    return 1;
  }

  /* Blocked before the daemon starts, so its thread inherits the mask and the signals
   * come to sigwait below. */
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, NULL);

  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  struct MHD_Daemon* daemon = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG, (unsigned short)port, NULL, NULL, answer, response,
      MHD_OPTION_SOCK_ADDR, (struct sockaddr*)&address, MHD_OPTION_LISTEN_BACKLOG_SIZE, (unsigned int)4096,
      MHD_OPTION_CONNECTION_LIMIT, (unsigned int)10000, MHD_OPTION_CONNECTION_TIMEOUT, (unsigned int)10,
      MHD_OPTION_END);
  if (daemon == NULL) {
    fprintf(stderr, "mhdserver: cannot start the daemon on port %d\n", port);
    return 1;
  }
  fprintf(stderr, "mhdserver: libmicrohttpd %s on 127.0.0.1:%d, one epoll thread\n", MHD_get_version(), port);

  int signal_number = 0;
  sigwait(&stop, &signal_number);
  MHD_stop_daemon(daemon);
  MHD_destroy_response(response);
  return 0;
}
