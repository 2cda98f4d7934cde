package org.tarn.connector;

import java.io.IOException;

/**
 * No reply came from the daemon: the connection failed or ended, with the
 * system's error number (for instance {@code ECONNRESET} or {@code EPIPE}
 * when the daemon closed the connection, as it does for a caller it does
 * not admit; {@code ETIMEDOUT} after the time limit; {@code ENOTCONN} when
 * the connection had ended before).
 */
public class TarnConnectorException extends IOException {
    private static final long serialVersionUID = 1L;

    private final int errno;

    /**
     * An exchange that failed with {@code errno}.
     *
     * @param message what failed and why
     * @param errno the system's error number
     */
    public TarnConnectorException(String message, int errno) {
        super(message);
        this.errno = errno;
    }

    /**
     * The system's error number.
     *
     * @return the error number, as in {@code errno.h}
     */
    public int errno() {
        return errno;
    }
}
