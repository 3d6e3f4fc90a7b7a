// Test helper: "shmattach ID" attaches the System V segment ID read-only,
// to show from another user's process whether that is refused. Status 0
// when attached, 1 when refused (EACCES), 2 on any other failure.
#include <errno.h>
#include <stdlib.h>
#include <sys/shm.h>

int main(int argc, char **argv) {
  if (argc != 2)
    return 2;
  void *pv = shmat(atoi(argv[1]), NULL, SHM_RDONLY);
  return pv != (void *)-1 ? 0 : errno == EACCES ? 1 : 2;
}
