"""tarn_connector.py against the real daemon: status replies, descriptors
that arrive close-on-exec and usable, the signed status of create, a text
reply, and a connection the daemon ends after a failure.

Usage: python_client_test.py PYTHON_DIR WORKDIR (run with the daemon up)."""
import errno
import fcntl
import os
import sys
import unittest

sys.path.insert(0, sys.argv.pop(1))
WORK = sys.argv.pop(1)
import tarn_connector  # noqa: E402


class ConnectorTest(unittest.TestCase):
    def setUp(self):
        self.conn = tarn_connector.connect(timeout=60)
        self.addCleanup(self.conn.close)

    def test_status_and_descriptors(self):
        d = os.path.join(WORK, 'd')
        f = os.path.join(d, 'f')
        c = self.conn
        self.assertEqual(c.mkdirs(d, 0o750), 1)
        self.assertEqual(os.stat(d).st_mode & 0o7777, 0o750)
        self.assertEqual(c.exists(d), 1)
        self.assertEqual(c.exists(os.path.join(WORK, 'missing')), 0)

        status, fd = c.create(f, 0o640, 0, 0, 0)
        self.assertEqual(status, 1)
        self.assertTrue(fcntl.fcntl(fd, fcntl.F_GETFD) & fcntl.FD_CLOEXEC)
        with open(fd, 'wb') as out:
            out.write(b'hello')
        # Exists, overwrite 0: the negated EEXIST, and the connection goes on.
        self.assertEqual(c.create(f, 0o640, 0, 0, 0), (-errno.EEXIST, None))
        self.assertTrue(c.connected)

        status, fd = c.open(f)
        self.assertEqual(status, 1)
        self.assertTrue(fcntl.fcntl(fd, fcntl.F_GETFD) & fcntl.FD_CLOEXEC)
        with open(fd, 'rb') as back:
            self.assertEqual(back.read(), b'hello')
        self.assertEqual(c.open(os.path.join(WORK, 'missing')), (0, None))
        # Bytes for paths too; a descriptor kept by the daemon (append).
        status, fd = c.append(os.fsencode(f))
        self.assertEqual(status, 1)
        os.write(fd, b' world')
        os.close(fd)
        with open(f, 'rb') as back:
            self.assertEqual(back.read(), b'hello world')

        self.assertEqual(c.resolvesymlink('/tmp/../etc'), '/etc')
        self.assertEqual(c.login('root'), 1)

    def test_failure_ends_the_connection(self):
        c = self.conn
        self.assertEqual(c.chmod(os.path.join(WORK, 'missing'), 0o600), 0)
        self.assertFalse(c.connected)
        with self.assertRaises(ConnectionError) as caught:
            c.exists('/')
        self.assertEqual(caught.exception.errno, errno.ENOTCONN)

    def test_close_and_bad_arguments(self):
        c = self.conn
        with self.assertRaises(ValueError):
            c.exists('a\0b')
        with self.assertRaises(ValueError):
            c.exists('x' * 5000)
        self.assertEqual(c.exists('/'), 1)
        c.close()
        self.assertFalse(c.connected)
        with self.assertRaises(FileNotFoundError):
            tarn_connector.connect(os.path.join(WORK, 'no-socket'))


if __name__ == '__main__':
    unittest.main()
