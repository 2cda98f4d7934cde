package org.tarn.connector;

import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;

/**
 * The reply to a request that passes an open file ({@code open},
 * {@code create}, {@code append} and their as-a-user forms): the status,
 * and on status 1 the file the daemon opened.
 *
 * <p>The file belongs to the caller. Take it as a stream (or take a
 * {@link java.nio.channels.FileChannel} from the stream): closing the
 * stream, or its channel, closes the file. Until a stream is taken,
 * {@link #close()} closes the file; afterwards the streams own it. The file
 * stays open when the connection it came over ends.
 */
public final class FileReply implements AutoCloseable {
    private final int status;
    private FileDescriptor fd;
    private boolean taken;

    FileReply(int status, FileDescriptor fd) {
        this.status = status;
        this.fd = fd;
    }

    /**
     * The reply's status: 1 success; for {@code create} and
     * {@code createAs} otherwise the negated error number, for the others 0.
     *
     * @return the status
     */
    public int status() {
        return status;
    }

    /**
     * Whether the daemon passed a file (it does on status 1).
     *
     * @return true while the file is here and open
     */
    public synchronized boolean hasFile() {
        return fd != null && fd.valid();
    }

    /**
     * The file's descriptor.
     *
     * @return the descriptor
     * @throws IOException when no file was passed or it was closed
     */
    public synchronized FileDescriptor descriptor() throws IOException {
        if (fd == null || !fd.valid()) {
            throw new IOException("no open file here (status " + status + ")");
        }
        return fd;
    }

    /**
     * A stream that reads the file; closing it closes the file.
     *
     * @return the stream
     * @throws IOException when no file was passed or it was closed
     */
    public synchronized FileInputStream inputStream() throws IOException {
        FileInputStream in = new FileInputStream(descriptor());
        taken = true;
        return in;
    }

    /**
     * A stream that writes the file; closing it closes the file.
     *
     * @return the stream
     * @throws IOException when no file was passed or it was closed
     */
    public synchronized FileOutputStream outputStream() throws IOException {
        FileOutputStream out = new FileOutputStream(descriptor());
        taken = true;
        return out;
    }

    /**
     * Closes the file unless a stream was taken (which then owns it).
     *
     * @throws IOException when closing fails
     */
    @Override
    public synchronized void close() throws IOException {
        if (fd == null || taken) return;
        FileDescriptor closing = fd;
        fd = null;
        new FileInputStream(closing).close();
    }
}
