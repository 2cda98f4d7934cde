/*
 * libtarn: the client library of the tarn file system, as the tarn tools use it.
 *
 * Every call that fails returns NULL or a non-zero int and leaves the reason in
 * the calling thread's errno.  Calls marked "thread-safe" may be made from
 * several threads at once; the others belong to one thread at a time.
 */
#ifndef TARN_LIBTARN_H
#define TARN_LIBTARN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A file system, one of its snapshots, or a fileset (snapshot) of it. */
typedef struct tarn_fssnap_handle tarn_fssnap_handle_t;

/* A directory opened by inode number. */
typedef struct tarn_ifile tarn_ifile_t;

/* Directory entry delivered by tarn_ireaddir64. */
typedef struct tarn_direntx64 {
    uint32_t d_version; /* 0:  layout version (1) */
    uint16_t d_reclen;  /* 4:  length of this record */
    uint16_t d_type;    /* 6:  entry type, TARN_DE_* */
    uint64_t d_ino;     /* 8:  inode number */
    uint64_t d_gen;     /* 16: generation number */
    uint32_t d_flags;   /* 24: reserved, 0 */
    char d_name[256];   /* 28: name, NUL-terminated, at most 255 characters */
} tarn_direntx64_t;

enum {
    TARN_DE_OTHER = 0,
    TARN_DE_DIR = 4,
    TARN_DE_REG = 8,
    TARN_DE_LNK = 10,
};

/* One storage-pool entry filled by tarn_statfspool: 88 bytes. */
typedef struct tarn_statfspool_entry {
    uint64_t f_blocks;            /* 0:  total blocks */
    uint64_t f_bfree;             /* 8:  free blocks */
    uint64_t f_bavail;            /* 16: blocks available to users */
    uint64_t f_mblocks;           /* 24: metadata blocks */
    uint64_t f_mfree;             /* 32: free metadata blocks */
    int32_t f_bsize;              /* 40: pool block size in bytes */
    int32_t f_files;              /* 44: number of disks in the pool */
    uint32_t f_poolid;            /* 48: pool id */
    int32_t f_fsize;              /* 52: sub-block size in bytes */
    uint32_t f_usage;             /* 56: usage flags, TARN_POOL_* */
    int32_t f_replica;            /* 60: default data replication */
    int32_t f_bgf;                /* 64: block-group factor */
    int32_t f_wad;                /* 68: write-affinity depth */
    int32_t f_allowWriteAffinity; /* 72: 1 = write affinity allowed */
    int32_t f_reserved[3];        /* 76 */
} tarn_statfspool_t;

enum {
    TARN_POOL_DATA = 0x1,     /* the pool holds file data */
    TARN_POOL_METADATA = 0x2, /* the pool holds metadata */
};

/* Hint buffer of tarn_fcntl: a header followed by one hint record. */
typedef struct tarn_fcntl_header {
    int32_t totalLength;  /* length of the whole buffer */
    int32_t fcntlVersion; /* TARN_FCNTL_CURRENT_VERSION */
    int32_t errorOffset;  /* set by the library: offset of the failing record */
    int32_t fcntlReserved;
} tarn_fcntl_header_t;

enum {
    TARN_FCNTL_CURRENT_VERSION = 1,
    TARN_FCNTL_SET_REPLICATION = 2005, /* record: tarn_replication_hint_t */
    TARN_FCNTL_SET_XATTR = 6002,       /* record: tarn_xattr_hint_t */
    TARN_FCNTL_XATTR_CREATE_OR_REPLACE = 0x8000,
};

typedef struct tarn_replication_hint {
    int32_t structLen;  /* 40 */
    int32_t structType; /* TARN_FCNTL_SET_REPLICATION */
    int32_t metadataReplicas;
    int32_t maxMetadataReplicas;
    int32_t dataReplicas;
    int32_t maxDataReplicas;
    int32_t errReason;
    int32_t errValue1;
    int32_t errValue2;
    int32_t reserved;
} tarn_replication_hint_t;

typedef struct tarn_xattr_hint {
    int32_t structLen;  /* record length, 8-byte multiple: 24 + name + value, padded */
    int32_t structType; /* TARN_FCNTL_SET_XATTR */
    int32_t nameLen;    /* length of the name, no terminator */
    int32_t valueLen;   /* length of the value */
    int32_t flags;      /* TARN_FCNTL_XATTR_* */
    int32_t reserved;
    /* name, then value, follow here */
} tarn_xattr_hint_t;

/* Library set-up and tear-down: once per process, before any other call. */
int tarn_lib_init(int flags);
int tarn_lib_term(int flags);

/* Handles.  Each call returns a new, independent handle (thread-safe). */
tarn_fssnap_handle_t *tarn_get_fssnaphandle_by_path(const char *path);
tarn_fssnap_handle_t *tarn_get_fssnaphandle_by_name(const char *fsName, const char *snapName);
tarn_fssnap_handle_t *tarn_get_fset_snaphandle_by_name(const char *fsName, const char *fsetName,
                                                       const char *snapName);
/* Snapshot id of the handle; 0 is the active file system. */
uint64_t tarn_get_snapid_from_fssnaphandle64(tarn_fssnap_handle_t *handle);
/* Path of the handle's root directory, valid until the handle is freed. */
const char *tarn_get_pathname_from_fssnaphandle(tarn_fssnap_handle_t *handle);
void tarn_free_fssnaphandle(tarn_fssnap_handle_t *handle);

/* Directories by inode number (thread-safe; one open inode per thread at a time). */
tarn_ifile_t *tarn_iopen64(tarn_fssnap_handle_t *handle, uint64_t ino, int flags, const void *iattr,
                           const char *symlink);
/* 0 and *entry = the next entry, or 0 and *entry = NULL at the end.  The entry
 * stays valid until the next call on the same open inode. */
int tarn_ireaddir64(tarn_ifile_t *ifile, const tarn_direntx64_t **entry);
int tarn_iclose(tarn_ifile_t *ifile);

/* Storage pools of the file system holding pathname.  With buffer NULL the
 * number of pools is stored in *nPools; otherwise up to bufferSize / 88 entries
 * are filled and *nPools is set to the number filled. */
int tarn_statfspool(const char *pathname, uint32_t *poolId, unsigned int options, int *nPools,
                    void *buffer, int bufferSize);

/* Applies the hint in hintBuffer to the file open for writing on fd. */
int tarn_fcntl(int fd, void *hintBuffer);

#ifdef __cplusplus
}
#endif

#endif /* TARN_LIBTARN_H */
