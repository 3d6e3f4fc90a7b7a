// Named shared memory that dies with its last holder.
//
// The block is a System V segment created private and marked for removal at
// once: the kernel destroys it when the last process detaches or ends, even
// by SIGKILL, and still lets processes of the same user attach it by id
// until then. The name file records the id and a random nonce that is also
// kept in the segment, past the caller's bytes; an opener checks both, and
// the segment's owner, mode and size, before it trusts the id. It also
// records the segment's key, by which a stale name's orphan is found. Files in
// /dev/shm were not used: they outlive their last holder.
#include "sharedmem.h"

#include "debug.h"
#include "names.h"
#include "runtime.h"
#include "secrets.h"

#include <errno.h>
#include <string.h>
#include <sys/random.h>
#include <sys/shm.h>
#include <unistd.h>

#define CBLOCK_MAX 4 // named blocks a process attaches

// An attached block and its size.
struct BLOCK {
  const void *pb;
  uint32_t cb; // bytes its creator asked for
};

static BLOCK ablock[CBLOCK_MAX]; // the blocks this process attached, for their sizes
static int cBlock;               // used slots of ablock

static void AddBlock(const void *pb, const SEGREC *prec) {
  if (cBlock < CBLOCK_MAX)
    ablock[cBlock++] = {pb, prec->cb};
}

static bool ReadRecord(int fd, SEGREC *prec) {
  return pread(fd, prec, sizeof *prec, 0) == (ssize_t)sizeof *prec &&
         memcmp(prec->achMagic, SEGREC_MAGIC, sizeof prec->achMagic) == 0 &&
         prec->uidOwner == OwnUid();
}

static bool WriteRecord(int fd, const SEGREC *prec) {
  return pwrite(fd, prec, sizeof *prec, 0) == (ssize_t)sizeof *prec;
}

static bool IsOurSegment(const SEGREC *prec, struct shmid_ds *pds) {
  return shmctl(prec->idShm, IPC_STAT, pds) == 0 && pds->shm_perm.uid == OwnUid() &&
         pds->shm_perm.cuid == OwnUid() && (pds->shm_perm.mode & 0777) == 0600 &&
         pds->shm_segsz == SegmentSize(prec->cb);
}

#define CKEY_TRIES 16 // random keys tried before giving up on a segment

// A random key, never IPC_PRIVATE.
static bool RandomKey(int32_t *pkey) {
  do {
    if (getrandom(pkey, sizeof *pkey, 0) != (ssize_t)sizeof *pkey)
      return false;
  } while (*pkey == IPC_PRIVATE);
  return true;
}

// Makes the segment under a random key that is recorded before the segment
// exists: a creator killed at any moment before the removal mark leaves a
// segment that ForgetSegment finds by that key. EEXIST is another
// segment's key: try another.
static APIRET MakeSegment(int fd, SEGREC *prec) {
  for (int i = 0; i < CKEY_TRIES; i++) {
    if (!RandomKey(&prec->keyShm) || !WriteRecord(fd, prec))
      return ERROR_ACCESS_DENIED;
    prec->idShm = shmget(prec->keyShm, SegmentSize(prec->cb), IPC_CREAT | IPC_EXCL | 0600);
    if (prec->idShm >= 0)
      return WriteRecord(fd, prec) ? NO_ERROR : ERROR_ACCESS_DENIED;
    if (errno != EEXIST)
      break;
  }
  return ERROR_NOT_ENOUGH_MEMORY;
}

static APIRET NewSegment(int fd, uint32_t cb, void **ppb) {
  SEGREC rec = {};
  memcpy(rec.achMagic, SEGREC_MAGIC, sizeof rec.achMagic);
  rec.uidOwner = OwnUid();
  rec.pidCreator = getpid();
  rec.cb = cb;
  rec.idShm = -1;
  if (getrandom(&rec.ullNonce, sizeof rec.ullNonce, 0) != (ssize_t)sizeof rec.ullNonce)
    return ERROR_NOT_ENOUGH_MEMORY;
  APIRET rc = MakeSegment(fd, &rec);
  if (rc != NO_ERROR)
    return rc;
  void *pb = shmat(rec.idShm, nullptr, 0);
  bool fRemoved = shmctl(rec.idShm, IPC_RMID, nullptr) == 0;
  if (pb == (void *)-1 || !fRemoved)
    return ERROR_NOT_ENOUGH_MEMORY;
  memcpy((char *)pb + NonceOffset(cb), &rec.ullNonce, sizeof rec.ullNonce);
  KeepOutOfDumps(pb, SegmentSize(cb));
  KeepOutOfSwap(rec.idShm);
  rec.fReady = 1;
  if (!WriteRecord(fd, &rec))
    return ERROR_ACCESS_DENIED;
  AddBlock(pb, &rec);
  *ppb = pb;
  return NO_ERROR;
}

static bool SegmentGone(void) { return errno == EINVAL || errno == EIDRM; }

static APIRET Refused(const char *pszWhy) {
  DebugLine("shared block refused: its segment is %s", pszWhy);
  return ERROR_ACCESS_DENIED;
}

// ERROR_FILE_NOT_FOUND: the name's segment is dead, or was never finished;
// what holds its name then is a creator or a last holder on its way out.
static APIRET AttachSegment(int fd, void **ppb) {
  SEGREC rec;
  struct shmid_ds ds;
  if (!ReadRecord(fd, &rec) || !rec.fReady)
    return ERROR_FILE_NOT_FOUND;
  errno = 0; // set only by a segment that is gone
  if (!IsOurSegment(&rec, &ds))
    return SegmentGone() ? ERROR_FILE_NOT_FOUND : Refused("not this user's private one");
  if (!(ds.shm_perm.mode & SHM_DEST))
    return Refused("not this user's private one");
  void *pb = shmat(rec.idShm, nullptr, 0);
  if (pb == (void *)-1) {
    if (SegmentGone())
      return ERROR_FILE_NOT_FOUND;
    DebugLine("shared block could not be attached: %s", strerror(errno));
    return ERROR_ACCESS_DENIED;
  }
  if (memcmp((char *)pb + NonceOffset(rec.cb), &rec.ullNonce, sizeof rec.ullNonce) != 0) {
    shmdt(pb);
    return Refused("not the one its name records");
  }
  KeepOutOfDumps(pb, SegmentSize(rec.cb));
  AddBlock(pb, &rec);
  *ppb = pb;
  return NO_ERROR;
}

// Only a segment still known by its key can be an orphan: the removal mark
// takes the key away, and a marked segment dies with its last holder.
void ForgetSegment(int fd) {
  SEGREC rec;
  struct shmid_ds ds;
  if (!ReadRecord(fd, &rec) || rec.keyShm == IPC_PRIVATE)
    return;
  rec.idShm = shmget(rec.keyShm, 0, 0);
  if (rec.idShm >= 0 && IsOurSegment(&rec, &ds) && ds.shm_cpid == rec.pidCreator &&
      ds.shm_nattch == 0 && !(ds.shm_perm.mode & SHM_DEST))
    shmctl(rec.idShm, IPC_RMID, nullptr);
}

// The block is always committed, readable and writable, and zero-filled.
APIRET DosAllocSharedMem(void **ppb, PCSZ pszName, ULONG cb, ULONG) {
  if (!LockNames())
    return ERROR_ACCESS_DENIED;
  int fd;
  APIRET rc = CreateName(pszName, &fd);
  if (rc == NO_ERROR && (rc = NewSegment(fd, cb, ppb)) != NO_ERROR)
    ReleaseName(fd);
  UnlockNames();
  return rc;
}

// A live block is attached without locking the names: its segment, checked
// against the record, tells whether the name still leads to it. Anything
// less is settled with the names locked, where a dead name is removed so
// that the block can be made anew.
APIRET DosGetNamedSharedMem(void **ppb, PCSZ pszName, ULONG) {
  int fd;
  APIRET rc = OpenLiveName(pszName, &fd);
  if (rc == NO_ERROR && AttachSegment(fd, ppb) == NO_ERROR)
    return NO_ERROR;
  if (rc == NO_ERROR)
    ReleaseName(fd);
  if (rc == ERROR_FILE_NOT_FOUND)
    return rc;
  if (!LockNames())
    return ERROR_ACCESS_DENIED;
  rc = OpenName(pszName, &fd);
  if (rc == NO_ERROR && (rc = AttachSegment(fd, ppb)) != NO_ERROR) {
    if (rc == ERROR_FILE_NOT_FOUND) {
      ForgetSegment(fd);
      RemoveName(fd);
    } else {
      ReleaseName(fd);
    }
  }
  UnlockNames();
  return rc;
}

APIRET DosQueryMem(const void *pb, ULONG *pcb, ULONG *pfl) {
  for (int i = 0; i < cBlock; i++)
    if (ablock[i].pb == pb) {
      *pcb = ablock[i].cb;
      *pfl = PAG_COMMIT | PAG_READ | PAG_WRITE;
      return NO_ERROR;
    }
  return ERROR_INVALID_PARAMETER;
}
