/* The kernel's floor for a close-per-request HTTP server: one thread, one epoll set,
 * accept4, one recv, one send of a fixed response, close. It does nothing else per
 * connection (no parsing, no timer, no log), so its CPU time and system calls per
 * request are what the kernel's part of the work costs.
 *
 *   floorserver --port N [--defer] [--response-size BYTES]
 *
 * --response-size pads the response head with an X-Padding field to that many bytes in
 * all, so the kernel's share can be read for a response as long as another server's.
 * --defer sets TCP_DEFER_ACCEPT on the listener, so a connection is accepted only once
 * its first bytes are there, and reads straight after accept4: a connection whose
 * request has arrived never enters the epoll set. Listens on 127.0.0.1 only; SIGTERM
 * or SIGINT ends it.
 *
 * The request is taken as whole after its first read: a load generator writes each
 * request in one send, and on loopback it arrives in one piece. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

static const char head[] =
    "HTTP/1.0 200 OK\r\n"
    "Content-Type: application/json\r\n"
    "Content-Length: 2\r\n"
    "Connection: close\r\n";
static const char padding_name[] = "X-Padding: ";
static const char tail[] = "\r\n{}";

static char response[65536];
static size_t response_length;

/* The response, padded to `size` bytes when that is more than its natural length. */
static int build_response(size_t size) {
  const size_t natural = strlen(head) + strlen(tail);
  const size_t padded_least = natural + strlen(padding_name) + 2;
  /* Room for the terminating NUL that sprintf writes after the tail. */
  if (size >= sizeof response || (size > natural && size < padded_least)) return -1;
  char* at = response;
  at += sprintf(at, "%s", head);
  if (size > natural) {
    const size_t fill = size - padded_least;
    at += sprintf(at, "%s", padding_name);
    memset(at, 'a', fill);
    at += fill;
    at += sprintf(at, "\r\n");
  }
  at += sprintf(at, "%s", tail);
  response_length = (size_t)(at - response);
  return 0;
}

enum { accept_batch = 64, max_events = 256 };

/* One read, and for a request one send and the close. Returns 0 when the socket is
 * still open and waits for its request (the read would block). A send that does not
 * take the whole response at once cannot happen on a fresh socket with this little
 * to send, so the floor does not wait for one. */
static int serve(int fd) {
  char request[4096];
  ssize_t got = recv(fd, request, sizeof request, 0);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  if (got > 0) (void)send(fd, response, response_length, MSG_NOSIGNAL);
  close(fd); /* also takes it out of the epoll set: nobody else holds the file */
  return 1;
}

static void usage(void) {
  fprintf(stderr, "usage: floorserver --port N [--defer] [--response-size BYTES]\n");
  exit(2);
}

int main(int argc, char** argv) {
  int port = 0, defer = 0;
  long size = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--port") == 0 && i + 1 < argc)
      port = atoi(argv[++i]);
    else if (strcmp(argv[i], "--defer") == 0)
      defer = 1;
    else if (strcmp(argv[i], "--response-size") == 0 && i + 1 < argc)
      size = atol(argv[++i]);
    else
      usage();
  }
  if (port <= 0 || port > 65535 || size < 0) usage();
  if (build_response((size_t)size) != 0) {
    fprintf(stderr, "floorserver: a response of %ld bytes cannot be built\n", size);
    return 2;
  }

  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 4096) != 0) {
    perror("floorserver: listen");
    return 1;
  }
  /* The value is the seconds the kernel waits for data before it accepts anyway. */
  int wait_seconds = 5;
  if (defer && setsockopt(listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &wait_seconds, sizeof wait_seconds) != 0) {
    perror("floorserver: TCP_DEFER_ACCEPT");
    return 1;
  }

  int poller = epoll_create1(EPOLL_CLOEXEC);
  struct epoll_event watch = {.events = EPOLLIN, .data.fd = listener};
  if (poller < 0 || epoll_ctl(poller, EPOLL_CTL_ADD, listener, &watch) != 0) {
    perror("floorserver: epoll");
    return 1;
  }
  fprintf(stderr, "floorserver: 127.0.0.1:%d%s, %zu-byte response\n", port, defer ? ", deferred accept" : "",
          response_length);

  struct epoll_event events[max_events];
  for (;;) {
    int ready = epoll_wait(poller, events, max_events, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      perror("floorserver: epoll_wait");
      return 1;
    }
    for (int i = 0; i < ready; ++i) {
      int fd = events[i].data.fd;
      if (fd != listener) {
        serve(fd);
        continue;
      }
      /* Accept until the queue is empty, in batches so that open sockets get their turn. */
      for (int n = 0; n < accept_batch; ++n) {
        int client = accept4(listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) break; /* EAGAIN: the queue is empty; anything else: try on the next wake */
        if (defer && serve(client)) continue;
        struct epoll_event in = {.events = EPOLLIN, .data.fd = client};
        if (epoll_ctl(poller, EPOLL_CTL_ADD, client, &in) != 0) close(client);
      }
    }
  }
}
