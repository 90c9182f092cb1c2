"""A PostgreSQL server of the tests' own: Debian's initdb and pg_ctl from
/usr/lib/postgresql/<version>/bin, a data folder and the Unix socket in a temporary folder, no
TCP port. initdb refuses to run as root, and CI runs as root: then the server runs as the
unprivileged user nobody. The role quillon logs in with a password (scram-sha-256), which the
programs under test find in the file PGPASSFILE names, as a bench finds ~/.pgpass.
"""
import glob
import os
import pwd
import shutil
import subprocess
import tempfile

ROLE = "quillon"
PASSWORD = "bench-secret"


def server_programs():
    """The folder of the newest installed server's programs, or None."""
    found = [d for d in glob.glob("/usr/lib/postgresql/*/bin")
             if os.path.isfile(os.path.join(d, "initdb")) and
             os.path.isfile(os.path.join(d, "pg_ctl"))]
    found.sort(key=lambda d: [int(p) if p.isdigit() else 0
                              for p in d.split("/")[-2].split(".")])
    return found[-1] if found else None


class LocalPostgres:
    def __init__(self):
        self.bin = server_programs()
        self.folder = None

    def run(self, program, *args, **options):
        """One of the server's programs, as the server's user."""
        demote = None
        if os.geteuid() == 0:
            user = pwd.getpwnam("nobody")

            def demote():
                os.setgid(user.pw_gid)
                os.setuid(user.pw_uid)
        return subprocess.run([os.path.join(self.bin, program)] + list(args),
                              preexec_fn=demote, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120,
                              cwd=self.folder, **options)

    def start(self):
        """Starts the server; returns None, or why it could not be started."""
        if self.bin is None:
            return "no PostgreSQL server installed (/usr/lib/postgresql/<version>/bin)"
        self.folder = tempfile.mkdtemp(prefix="pg-")
        os.chmod(self.folder, 0o755)
        data = os.path.join(self.folder, "data")
        secret = os.path.join(self.folder, "pw")
        with open(secret, "w") as f:
            f.write(PASSWORD + "\n")
        if os.geteuid() == 0:
            user = pwd.getpwnam("nobody")
            os.chown(self.folder, user.pw_uid, user.pw_gid)
            os.chown(secret, user.pw_uid, user.pw_gid)
        init = self.run("initdb", "-D", data, "-U", ROLE, "--pwfile=" + secret,
                        "--auth-local=scram-sha-256", "--auth-host=reject", "-E", "UTF8",
                        "--no-sync")
        if init.returncode != 0:
            return "initdb failed: %s" % init.stdout.decode(errors="replace")[-500:]
        started = self.run("pg_ctl", "-D", data, "-l", os.path.join(self.folder, "log"), "-w",
                           "-o", "-k %s -c listen_addresses= -c fsync=off" % self.folder,
                           "start")
        if started.returncode != 0:
            return "pg_ctl start failed: %s" % started.stdout.decode(errors="replace")[-500:]
        self.passfile = os.path.join(self.folder, "pgpass")
        with open(self.passfile, "w") as f:
            f.write("%s:5432:*:%s:%s\n" % (self.folder, ROLE, PASSWORD))
        os.chmod(self.passfile, 0o600)
        return None

    def uri(self, database="postgres"):
        return "postgresql:///%s?host=%s&user=%s" % (database, self.folder, ROLE)

    def env(self):
        """What a program under test needs to log in: the password file, nothing else."""
        env = dict(os.environ)
        for name in ("PGPASSWORD", "PGHOST", "PGUSER", "PGDATABASE", "PGSERVICE", "PGPORT"):
            env.pop(name, None)
        env["PGPASSFILE"] = self.passfile
        return env

    def query(self, sql):
        """The rows of a query, each a list of texts."""
        psql = os.path.join(self.bin, "psql")
        out = subprocess.run([psql, "-X", "-A", "-t", "-F", "\t", "-v", "ON_ERROR_STOP=1",
                              "-d", self.uri(), "-c", sql], env=self.env(), check=True, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=60, text=True).stdout
        return [line.split("\t") for line in out.splitlines() if line]

    def stop(self):
        if self.folder is None:
            return
        self.run("pg_ctl", "-D", os.path.join(self.folder, "data"), "-m", "fast", "-w", "stop")
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder = None
