"""What the GUI checks against the test peer share: the peer itself and a WebDriver run beside it."""
import contextlib
import os
import subprocess
import sys
import tempfile

from window_check import check, failures, report, start_driver, stop_driver


@contextlib.contextmanager
def running_peer(peer):
    """The test peer on 127.0.0.1 with a fresh state folder. Yields the environment that points the
    test build of the program at it (KORVENNA_TEST_SERVER, KORVENNA_TEST_SERVER_KEY) beside its port
    and public key, or None (a recorded failure) when the peer did not report its port."""
    with tempfile.TemporaryDirectory() as state:
        key = subprocess.run([peer, "--state-dir", state, "--print-key"], capture_output=True, text=True,
                             check=True).stdout.strip()
        peer_proc = subprocess.Popen([peer, "--state-dir", state, "--port", "0"], stdout=subprocess.PIPE, text=True)
        try:
            port_line = peer_proc.stdout.readline().strip()
            if not check(port_line.isdigit(), f"the peer's first line is its port: {port_line!r}"):
                yield None
                return
            env = dict(os.environ, KORVENNA_TEST_SERVER=f"127.0.0.1:{port_line}", KORVENNA_TEST_SERVER_KEY=key)
            yield env, int(port_line), key
        finally:
            peer_proc.terminate()
            peer_proc.wait(timeout=30)


def drive(env, step, *args):
    """Runs step(driver, *args) with WebKitWebDriver started in `env`."""
    driver_proc, d = start_driver(env)
    try:
        step(d, *args)
    except Exception as e:  # a driver failure is a test failure, reported as such
        failures.append(f"driver: {e}")
    finally:
        stop_driver(driver_proc)


def peer_check_main(name, step):
    """The whole run of a check that drives the test build against the peer with the peer tests'
    line client beside it, from the command line

        <korvenna_test_shell> <korvenna_peer> <peer_line_client> <artifact folder>

    as step(driver, test_shell, line_client, port, key, artifacts). Answers the exit code."""
    test_shell, peer, line_client, artifacts = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    os.makedirs(artifacts, exist_ok=True)
    with running_peer(peer) as started:
        if started:
            env, port, key = started
            drive(env, step, test_shell, line_client, port, key, artifacts)
    return report(name)
