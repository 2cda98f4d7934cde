import java.io.File;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicReference;
import org.tarn.connector.FileReply;
import org.tarn.connector.TarnConnector;
import org.tarn.connector.TarnConnectorException;

/**
 * org.tarn.connector in a JVM against the real daemon (run with the daemon
 * up, in the sandbox).
 *
 * <pre>
 * TarnConnectorTest admitted WORKDIR USER   as root: every case but the refusal
 * TarnConnectorTest refused                 as a user the daemon does not admit
 * </pre>
 */
public final class TarnConnectorTest {
    private static final int EPIPE = 32;
    private static final int EEXIST = 17;
    private static final int EACCES = 13;
    private static final int EINVAL = 22;
    private static final int ECONNRESET = 104;
    private static final int ENOTCONN = 107;

    private static int failures;

    private TarnConnectorTest() {}

    /**
     * Runs the cases.
     *
     * @param args see the class comment
     * @throws Exception when the work directory cannot be made
     */
    public static void main(String[] args) throws Exception {
        if (args.length == 1 && args[0].equals("refused")) {
            refused();
        } else if (args.length == 3 && args[0].equals("admitted")) {
            Path work = Files.createTempDirectory(Paths.get(args[1]), "java-client");
            run("open and read", () -> openAndRead(work));
            run("create and append as a user", () -> asUser(work, args[2]));
            run("failed requests", () -> failedRequests(work));
            run("failed requests as a user", () -> failedAsUser(work, args[2]));
            run("descriptor outlives the connection", () -> outlivesConnection(work));
            run("threads", () -> threads(work));
            run("no descriptor leak", () -> noLeak(work));
        } else {
            System.err.println("usage: TarnConnectorTest admitted WORKDIR USER | refused");
            System.exit(2);
        }
        if (failures > 0) {
            System.err.println(failures + " case(s) failed");
            System.exit(1);
        }
        System.out.println("all cases passed");
    }

    interface Case {
        void run() throws Exception;
    }

    private static void run(String name, Case c) {
        long start = System.nanoTime();
        try {
            c.run();
            System.out.printf("ok   %s (%d ms)%n", name, (System.nanoTime() - start) / 1000000);
        } catch (Throwable t) {
            failures++;
            System.out.println("FAIL " + name);
            t.printStackTrace(System.out);
        }
    }

    private static void check(boolean condition, String what) {
        if (!condition) throw new AssertionError(what);
    }

    private static void equal(Object expected, Object actual, String what) {
        if (expected == null ? actual != null : !expected.equals(actual)) {
            throw new AssertionError(what + ": expected " + expected + ", got " + actual);
        }
    }

    private static String read(FileInputStream in) throws IOException {
        byte[] buffer = new byte[4096];
        StringBuilder text = new StringBuilder();
        for (int n; (n = in.read(buffer)) > 0; ) {
            text.append(new String(buffer, 0, n, StandardCharsets.UTF_8));
        }
        return text.toString();
    }

    private static void write(FileOutputStream out, String text) throws IOException {
        out.write(text.getBytes(StandardCharsets.UTF_8));
    }

    private static void openAndRead(Path work) throws Exception {
        Path file = work.resolve("plain");
        Files.write(file, "hello from the daemon".getBytes(StandardCharsets.UTF_8));
        try (TarnConnector conn = new TarnConnector()) {
            equal(1, conn.exists(file.toString()), "exists");
            try (FileReply reply = conn.open(file.toString())) {
                equal(1, reply.status(), "open status");
                try (FileInputStream in = reply.inputStream()) {
                    equal("hello from the daemon", read(in), "contents");
                    // A channel of the stream reads the same file.
                    equal((long) "hello from the daemon".length(), in.getChannel().size(), "size");
                }
            }
            equal("/etc", conn.resolvesymlink("/tmp/../etc"), "resolvesymlink");
            equal(null, conn.resolvesymlink(work.resolve("missing/x").toString()), "unresolved");
            check(conn.connected(), "the connection goes on");
        }
    }

    private static int owner(Path path, String attribute) throws IOException {
        return (Integer) Files.getAttribute(path, "unix:" + attribute);
    }

    private static void asUser(Path work, String user) throws Exception {
        int uid = owner(Paths.get("/var/kqfs/hx"), "uid");
        int gid = owner(Paths.get("/var/kqfs/hx"), "gid");
        // The daemon acts with the user's own rights: her files go below a
        // directory of hers, as in a home directory, which it reaches
        // through root's directories she may search.
        Path home = directoryOf(work, "home", uid, gid);
        Path dir = home.resolve("user");
        Path file = dir.resolve("part-0");
        try (TarnConnector conn = new TarnConnector()) {
            // A new parent takes the file's mode: with 0640 she could not
            // search her own directory afterwards.
            try (FileReply reply = conn.createAs(file.toString(), 0750, 0, 0, user, user, 0);
                    FileOutputStream out = reply.outputStream()) {
                equal(1, reply.status(), "createAs status");
                write(out, "hello");
            }
            equal(uid, owner(file, "uid"), "owner of the created file");
            equal(gid, owner(file, "gid"), "group of the created file");
            equal(uid, owner(dir, "uid"), "owner of the parent made");
            equal("rwxr-x---", PosixFilePermissions.toString(Files.getPosixFilePermissions(dir)),
                    "mode of the parent made");
            try (FileReply reply = conn.appendAs(file.toString(), user, user)) {
                equal(1, reply.status(), "appendAs status");
                // Read and append through the one descriptor.
                FileOutputStream out = reply.outputStream();
                FileInputStream in = reply.inputStream();
                write(out, " world");
                in.getChannel().position(0);
                equal("hello world", read(in), "appended contents");
                out.close();
                check(!reply.hasFile(), "closing a stream closes the file");
            }
            Path fresh = home.resolve("appended");
            try (FileReply reply = conn.appendAs(fresh.toString(), user, user);
                    FileOutputStream out = reply.outputStream()) {
                equal(1, reply.status(), "appendAs of a new file");
                write(out, "x");
            }
            equal(uid, owner(fresh, "uid"), "owner of the appended file");
            equal("x", new String(Files.readAllBytes(fresh), StandardCharsets.UTF_8), "new file");
        } catch (IOException e) {
            throw new AssertionError(e);
        }
    }

    /** A directory of {@code uid}'s below {@code work}, which others may search. */
    private static Path directoryOf(Path work, String name, int uid, int gid) throws IOException {
        Files.setPosixFilePermissions(work, PosixFilePermissions.fromString("rwxr-xr-x"));
        Path dir = Files.createDirectory(work.resolve(name));
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxr-xr-x"));
        Files.setAttribute(dir, "unix:uid", uid);
        Files.setAttribute(dir, "unix:gid", gid);
        return dir;
    }

    private static boolean present(Path path) {
        return Files.exists(path, java.nio.file.LinkOption.NOFOLLOW_LINKS);
    }

    // What the protocol document says of the as-a-user forms: an unknown
    // name makes nothing, the daemon acts with her rights, and a parent a
    // create makes takes the file's mode.
    private static void failedAsUser(Path work, String user) throws Exception {
        int uid = owner(Paths.get("/var/kqfs/hx"), "uid");
        int gid = owner(Paths.get("/var/kqfs/hx"), "gid");
        Path home = directoryOf(work, "home-of-" + user, uid, gid);
        Path others = directoryOf(work, "someone-elses", 4321, 4321);
        try (TarnConnector conn = new TarnConnector()) {
            Path unknown = home.resolve("new/f");
            try (FileReply reply = conn.createAs(unknown.toString(), 0644, 0, 0, "no-such-user",
                    "", 0)) {
                equal(-EINVAL, reply.status(), "createAs for an unknown user");
                check(!reply.hasFile(), "no file for an unknown user");
            }
            check(!present(unknown.getParent()), "no parent made for an unknown user");
            try (FileReply reply = conn.createAs(home.resolve("g").toString(), 0644, 0, 0, user,
                    "no-such-group", 0)) {
                equal(-EINVAL, reply.status(), "createAs for an unknown group");
            }
            check(!present(home.resolve("g")), "no file for an unknown group");
            try (FileReply reply = conn.createAs(others.resolve("f").toString(), 0644, 0, 0, user,
                    user, 0)) {
                equal(-EACCES, reply.status(), "createAs where she may not write");
            }
            check(!present(others.resolve("f")), "nothing made where she may not write");
            Path shut = home.resolve("shut/f");
            try (FileReply reply = conn.createAs(shut.toString(), 0640, 0, 0, user, user, 0)) {
                equal(1, reply.status(), "createAs with a new parent");
            }
            equal("rw-r-----",
                    PosixFilePermissions.toString(Files.getPosixFilePermissions(shut.getParent())),
                    "a new parent's mode is the file's");
            check(conn.connected(), "createAs goes on after every status");
            try (FileReply reply = conn.appendAs(shut.toString(), user, user)) {
                equal(0, reply.status(), "appendAs in a parent she cannot search");
            }
            check(!conn.connected(), "a failed appendAs ends the connection");
        }
        try (TarnConnector conn = new TarnConnector()) {
            Path unknown = home.resolve("appended");
            try (FileReply reply = conn.appendAs(unknown.toString(), "no-such-user", "")) {
                equal(0, reply.status(), "appendAs for an unknown user");
            }
            check(!present(unknown), "no file appended for an unknown user");
        }
    }

    private static void failedRequests(Path work) throws Exception {
        Path file = work.resolve("exists");
        Files.write(file, new byte[0]);
        try (TarnConnector conn = new TarnConnector()) {
            try (FileReply reply = conn.create(file.toString(), 0644, 0, 0, 0)) {
                equal(-EEXIST, reply.status(), "create of an existing file");
                check(!reply.hasFile(), "no file after a failed create");
            }
            try (FileReply reply = conn.open(work.resolve("missing").toString())) {
                equal(0, reply.status(), "open of a missing file");
                check(!reply.hasFile(), "no file after a failed open");
            }
            check(conn.connected(), "the connection goes on after create and open");
            equal(0, conn.chmod(work.resolve("missing").toString(), 0600), "chmod status");
            check(!conn.connected(), "a failed chmod ends the connection");
            try {
                conn.exists("/");
                throw new AssertionError("a request on an ended connection got a reply");
            } catch (TarnConnectorException e) {
                equal(ENOTCONN, e.errno(), "errno on an ended connection");
            }
        }
        try {
            new TarnConnector(work.resolve("no-socket").toString());
            throw new AssertionError("connected to a missing socket");
        } catch (TarnConnectorException e) {
            check(e.errno() != 0, "an error number for a missing socket");
        }
        try (TarnConnector conn = new TarnConnector()) {
            try {
                conn.exists("a\0b");
                throw new AssertionError("a path with a zero character went out");
            } catch (IllegalArgumentException e) {
                check(conn.connected(), "a refused argument leaves the connection");
            }
        }
    }

    private static void outlivesConnection(Path work) throws Exception {
        Path file = work.resolve("outlives");
        FileReply reply;
        try (TarnConnector conn = new TarnConnector()) {
            reply = conn.create(file.toString(), 0600, 0, 1, 0);
        }
        try (FileOutputStream out = reply.outputStream()) {
            equal(1, reply.status(), "create status");
            write(out, "written after the connection closed");
        }
        equal("written after the connection closed",
                new String(Files.readAllBytes(file), StandardCharsets.UTF_8), "contents");
    }

    private static void threads(Path work) throws Exception {
        AtomicReference<Throwable> failed = new AtomicReference<>();
        List<Thread> threads = new ArrayList<>();
        for (int t = 0; t < 8; t++) {
            final Path file = work.resolve("thread-" + t);
            Thread thread = new Thread(() -> {
                try (TarnConnector conn = new TarnConnector()) {
                    for (int i = 0; i < 50; i++) {
                        String text = file + " " + i;
                        try (FileReply reply = conn.create(file.toString(), 0644, 0, 1, 0);
                                FileOutputStream out = reply.outputStream()) {
                            write(out, text);
                        }
                        try (FileReply reply = conn.open(file.toString());
                                FileInputStream in = reply.inputStream()) {
                            equal(text, read(in), "what the thread wrote");
                        }
                    }
                } catch (Throwable e) {
                    failed.compareAndSet(null, e);
                }
            });
            threads.add(thread);
            thread.start();
        }
        for (Thread thread : threads) thread.join();
        if (failed.get() != null) throw new AssertionError(failed.get());
    }

    private static int openDescriptors() {
        String[] names = new File("/proc/self/fd").list();
        return names == null ? -1 : names.length;
    }

    private static void noLeak(Path work) throws Exception {
        Path file = work.resolve("cycled");
        Files.write(file, "x".getBytes(StandardCharsets.UTF_8));
        int before = openDescriptors();
        TarnConnector conn = null;
        try {
            for (int i = 0; i < 10000; i++) {
                // A new connection every 500 files, and both ways of closing.
                if (i % 500 == 0) {
                    if (conn != null) conn.close();
                    conn = new TarnConnector();
                }
                FileReply reply = conn.open(file.toString());
                equal(1, reply.status(), "open status");
                if (i % 2 == 0) {
                    reply.inputStream().close();
                } else {
                    reply.close();
                }
            }
        } finally {
            if (conn != null) conn.close();
        }
        equal(before, openDescriptors(), "open descriptors after 10000 files");
    }

    private static void refused() {
        run("a refused caller", () -> {
            try (TarnConnector conn = new TarnConnector()) {
                try {
                    conn.exists("/");
                    throw new AssertionError("a refused caller got a reply");
                } catch (TarnConnectorException e) {
                    check(e.errno() == ECONNRESET || e.errno() == EPIPE,
                            "ECONNRESET or EPIPE, got " + e.getMessage());
                    check(!conn.connected(), "the connection has ended");
                }
            }
        });
    }
}
