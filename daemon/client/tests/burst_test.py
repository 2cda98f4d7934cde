"""Clients that come at once.

    burst_test.py PYTHON_DIR SERVER_PID
        with the daemon up, SERVER_PID the process that holds its socket:
        64 connections queue while that process is stopped, and 64 clients
        of tarn_connector, each with a timeout, are all served at once;
    burst_test.py PYTHON_DIR
        tarn_connector's clients wait for room in a full queue of a listener
        of the test's own, within their timeout, and no longer."""
import os
import signal
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, sys.argv[1])
import tarn_connector  # noqa: E402

CLIENTS = 64
TIMEOUT = 30


def at_once(work, count):
    """Runs work() in `count` threads released together; the failures."""
    start = threading.Barrier(count)
    failures = []

    def run():
        start.wait()
        try:
            work()
        except OSError as e:
            failures.append(repr(e))

    threads = [threading.Thread(target=run) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return failures


def check(failures, what):
    if failures:
        sys.exit('%d of %s failed: %s' % (len(failures), what, sorted(set(failures))))
    print(what + ': all served')


def daemon_burst(server_pid):
    # The queue: connections made while nobody accepts, without waiting
    # for room (a socket that does not block is refused at once when the
    # queue is full).
    os.kill(server_pid, signal.SIGSTOP)
    queued = []
    try:
        for _ in range(CLIENTS):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            queued.append(s)
            s.setblocking(False)
            s.connect(tarn_connector.DEFAULT_SOCKET)
    except BlockingIOError:
        sys.exit('the queue of the daemon\'s socket holds only %d connections'
                 % (len(queued) - 1))
    finally:
        os.kill(server_pid, signal.SIGCONT)
        for s in queued:
            s.close()
    print('%d connections queued' % CLIENTS)

    def client():
        with tarn_connector.connect(timeout=TIMEOUT) as conn:
            if conn.exists('/') != 1:
                raise OSError('exists / did not answer 1')

    check(at_once(client, CLIENTS), '%d clients at once' % CLIENTS)


def full_queue():
    # A listener with room for one connection that accepts only after a
    # while: clients with a timeout wait for room instead of failing.
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, 's')
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen(1)
        accepted = []
        done = threading.Event()

        def accept_later():
            # Until all 16 are taken: a client's connect returns once it is
            # queued, before it is taken.
            time.sleep(0.5)
            listener.settimeout(0.1)
            deadline = None
            while len(accepted) < 16:
                if done.is_set():
                    deadline = deadline or time.monotonic() + 10
                    if time.monotonic() > deadline:
                        break
                try:
                    accepted.append(listener.accept()[0])
                except TimeoutError:
                    pass

        acceptor = threading.Thread(target=accept_later)
        acceptor.start()
        failures = at_once(lambda: tarn_connector.connect(path, timeout=TIMEOUT), 16)
        done.set()
        acceptor.join()
        listener.settimeout(None)
        check(failures, '16 clients at a queue of one')
        for s in accepted:
            s.close()
        # Nobody accepts now: once the queue is full, a client's timeout
        # holds.
        waiting = []
        waited = None
        for _ in range(10):
            began = time.monotonic()
            try:
                waiting.append(tarn_connector.connect(path, timeout=0.3))
            except TimeoutError:
                waited = time.monotonic() - began
                break
        if waited is None:
            sys.exit('10 clients got into a queue of one that nobody takes from')
        if not 0.25 <= waited < TIMEOUT:
            sys.exit('a client waited %.2f s for a full queue, its timeout 0.3 s' % waited)
        print('a full queue: the client gave up after its timeout')
        for c in waiting:
            c._sock.close()
        listener.close()


if len(sys.argv) > 2:
    daemon_burst(int(sys.argv[2]))
else:
    full_queue()
