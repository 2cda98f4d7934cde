/*
 * min_walk: the least a parallel walk of a directory tree can do on this
 * machine, as the yardstick for pathhunt's walk.
 *
 * Usage: min_walk DIR [THREADS [handle]]      (THREADS defaults to 2)
 *
 * Every directory is opened with openat relative to its parent's descriptor
 * and read with getdents64 into one large buffer; nothing is printed but the
 * number of entries seen at the end.  Directories wait on one stack shared by
 * the threads; a parent's descriptor stays open, counted, until the last of
 * its subdirectories has been opened.
 *
 * With "handle" (root, a file system that decodes 32-bit inode handles, such
 * as ext4) every directory below DIR is opened instead by its inode number,
 * with open_by_handle_at on DIR's descriptor, as the stand-in client library
 * opens them: the least a walk by inode number can do, and so how much of a
 * by-number walker's cost is the kernel's opening by handle.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

struct Parent {
    int fd;
    atomic_int refs;
};

struct Item {
    struct Item *next;
    struct Parent *parent;
    uint64_t ino;
    char name[];
};

static int byHandle = -1; /* DIR's descriptor in handle mode, else -1 */

/* ext4's handle of an inode number and generation (0: any). */
static int open_by_ino(uint64_t ino) {
    union {
        struct file_handle fh;
        char storage[sizeof(struct file_handle) + 8];
    } h;
    uint32_t words[2] = {(uint32_t)ino, 0};
    h.fh.handle_bytes = 8;
    h.fh.handle_type = 1; /* FILEID_INO32_GEN */
    memcpy(h.fh.f_handle, words, sizeof words);
    return open_by_handle_at(byHandle, &h.fh, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

static struct Item *stack;
static int busy; /* threads holding an item */
static int waiting;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
static atomic_long entries;

static void put_parent(struct Parent *p) {
    if (atomic_fetch_sub(&p->refs, 1) == 1) {
        close(p->fd);
        free(p);
    }
}

static void push(struct Item *it) {
    pthread_mutex_lock(&lock);
    it->next = stack;
    stack = it;
    if (waiting > 0) pthread_cond_signal(&cond);
    pthread_mutex_unlock(&lock);
}

/* The next item, or NULL when the stack is empty and no thread holds one. */
static struct Item *pop(int holding) {
    pthread_mutex_lock(&lock);
    if (holding) busy--;
    while (stack == NULL && busy > 0) {
        waiting++;
        pthread_cond_wait(&cond, &lock);
        waiting--;
    }
    struct Item *it = stack;
    if (it != NULL) {
        stack = it->next;
        busy++;
    } else {
        pthread_cond_broadcast(&cond);
    }
    pthread_mutex_unlock(&lock);
    return it;
}

static void read_one(struct Item *it, char *buf, size_t bufSize) {
    int fd = byHandle >= 0 && it->parent ? open_by_ino(it->ino)
                                         : openat(it->parent ? it->parent->fd : AT_FDCWD, it->name,
                                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (it->parent) put_parent(it->parent);
    if (fd < 0) {
        perror(it->name);
        return;
    }
    struct Parent *self = malloc(sizeof *self);
    self->fd = fd;
    atomic_init(&self->refs, 1);
    long n;
    long seen = 0;
    while ((n = syscall(SYS_getdents64, fd, buf, bufSize)) > 0) {
        for (long off = 0; off < n;) {
            struct dirent64 *d = (struct dirent64 *)(buf + off);
            off += d->d_reclen;
            if (d->d_name[0] == '.' &&
                (d->d_name[1] == 0 || (d->d_name[1] == '.' && d->d_name[2] == 0)))
                continue;
            seen++;
            if (d->d_type != DT_DIR) continue;
            size_t len = strlen(d->d_name);
            struct Item *child = malloc(sizeof *child + len + 1);
            memcpy(child->name, d->d_name, len + 1);
            child->ino = d->d_ino;
            child->parent = self;
            atomic_fetch_add(&self->refs, 1);
            push(child);
        }
    }
    atomic_fetch_add(&entries, seen);
    put_parent(self);
}

static void *worker(void *arg) {
    (void)arg;
    size_t bufSize = 1 << 16;
    char *buf = malloc(bufSize);
    int holding = 0;
    struct Item *it;
    while ((it = pop(holding)) != NULL) {
        holding = 1;
        read_one(it, buf, bufSize);
        free(it);
    }
    free(buf);
    return NULL;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: min_walk DIR [THREADS [handle]]\n");
        return 2;
    }
    int threads = argc > 2 ? atoi(argv[2]) : 2;
    if (threads < 1) threads = 1;
    size_t len = strlen(argv[1]);
    struct Item *first = malloc(sizeof *first + len + 1);
    memcpy(first->name, argv[1], len + 1);
    first->parent = NULL;
    first->ino = 0;
    if (argc > 3 && strcmp(argv[3], "handle") == 0) {
        byHandle = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (byHandle < 0) {
            perror(argv[1]);
            return 1;
        }
    }
    push(first);
    pthread_t *t = calloc((size_t)threads, sizeof *t);
    for (int i = 1; i < threads; i++) pthread_create(&t[i], NULL, worker, NULL);
    worker(NULL);
    for (int i = 1; i < threads; i++) pthread_join(t[i], NULL);
    printf("%ld entries\n", atomic_load(&entries));
    free(t);
    return 0;
}
