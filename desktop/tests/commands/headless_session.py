#!/usr/bin/env python3
"""Plays a user's session against `velmorant --headless` as a separate process:
create a project, commit, change a file, need_commit, commit again, list, diff,
switch, edit, delete, export with progress, rename and tag the project, remove
it. Usage: headless_session.py PATH_TO_VELMORANT"""
import json
import os
import subprocess
import sys
import tempfile


class Session:
    def __init__(self, program, env):
        self.proc = subprocess.Popen([program, "--headless"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, text=True, bufsize=1)
        self.next_id = 0
        self.events = []

    def call(self, cmd, **args):
        self.next_id += 1
        my_id = self.next_id
        self.proc.stdin.write(json.dumps({"id": my_id, "cmd": cmd, "args": args}) + "\n")
        self.proc.stdin.flush()
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise SystemExit(f"driver ended before answering {cmd}: {self.proc.stderr.read()}")
            message = json.loads(line)  # every line of standard output is protocol
            if "event" in message:
                assert set(message) == {"event", "window", "payload"}, message
                self.events.append(message)
                continue
            assert message["id"] == my_id, (message, my_id)
            return message

    def ok(self, cmd, **args):
        message = self.call(cmd, **args)
        assert "ok" in message, (cmd, message)
        return message["ok"]

    def err(self, cmd, **args):
        message = self.call(cmd, **args)
        assert "err" in message, (cmd, message)
        return message["err"]

    def close(self):
        self.proc.stdin.close()
        rest = self.proc.stdout.read()
        stderr = self.proc.stderr.read()
        code = self.proc.wait(timeout=60)
        return code, rest, stderr


def isolated_env(root):
    """The environment of a driver whose every file of its user stays inside `root`."""
    env = dict(os.environ)
    for name in ("HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"):
        env[name] = os.path.join(root, name.lower())
        os.makedirs(env[name])
    env.pop("CONFIG_DIR", None)
    env.pop("DRUSK_LOG", None)
    return env


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as root:
        env = isolated_env(root)
        project = os.path.join(root, "My Project")
        os.makedirs(os.path.join(project, "docs"))
        files = {"a.txt": "alpha", "b.txt": "beta", "docs/c.md": "# c", "docs/d.md": "# d"}
        for rel, content in files.items():
            with open(os.path.join(project, rel), "w") as f:
                f.write(content)

        s = Session(program, env)
        assert s.err("Open") == "command Open not found"

        # A request line over 64 MiB is answered with an error and skipped, not held whole;
        # the next request is answered as usual.
        s.proc.stdin.write("[" * (65 * 1024 * 1024) + "\n")
        s.proc.stdin.flush()
        too_long = json.loads(s.proc.stdout.readline())
        assert too_long == {"id": None, "err": "a request line is longer than 64 MiB"}, too_long
        assert s.err("Open") == "command Open not found"

        project_id = s.ok("initialize_repository", directory=project)
        first = s.ok("commit", directory=project, message="first", author="me")
        assert s.ok("need_commit", directory=project)[0] is False

        with open(os.path.join(project, "a.txt"), "w") as f:
            f.write("alpha, changed")
        changed, statuses = s.ok("need_commit", directory=project)
        assert changed is True
        assert statuses[os.path.join(project, "a.txt")] == "Modified", statuses
        second = s.ok("commit", directory=project, message="second", author="me")
        assert s.err("commit", directory=project, message="third", author="me") == "workdir is clean"

        commits = s.ok("get_commits", directory=project)
        assert [c["hash"] for c in commits] == [second, first], commits
        assert list(commits[0]) == sorted(commits[0]), "keys in byte order"

        diff = s.ok("diff_commits", directory=project, sourceCommit=first, targetCommit=second)
        assert diff[os.path.join(project, "a.txt")][0] == "Modified", diff

        assert s.ok("switch_commit", directory=project, commitHash=first) is None
        with open(os.path.join(project, "a.txt")) as f:
            assert f.read() == "alpha"
        assert s.ok("get_active_commit", directory=project) == first

        reworded = s.ok("edit_commit", directory=project, commitHash=second, newMessage="second, reworded")
        messages = [c["message"] for c in s.ok("get_commits", directory=project)]
        assert "second, reworded" in messages, messages
        assert s.ok("delete_commit", directory=project, commitHash=reworded) is None
        assert [c["hash"] for c in s.ok("get_commits", directory=project)] == [first]

        export_dir = os.path.join(root, "exports")
        os.makedirs(export_dir)
        assert s.ok("export_commit", directory=project, commitHash=first, exportName="snapshot",
                    exportDir=export_dir) is None
        progress = [e for e in s.events if e["event"] == "on_export_commit_progress_update"]
        assert [e["payload"]["progress"] for e in progress] == [25.0, 50.0, 75.0, 100.0], progress
        assert all(e["window"] == "*" for e in progress)
        assert all(list(e["payload"]) == ["progress", "file_path"] for e in progress)
        assert os.path.isfile(os.path.join(export_dir, "snapshot.zip"))
        assert s.ok("cancel_export") is None

        assert s.ok("rename_project", id=project_id, name="Renamed") == project_id
        tags = s.ok("get_project_tags")
        assert len(tags) == 7
        assert s.ok("rename_project_tag", id=tags[0]["id"], name="Work") is None
        assert s.ok("update_project_tag_ids", id=project_id, tagIds=[tags[0]["id"]]) == project_id
        listed = s.ok("get_projects")
        assert len(listed) == 1 and listed[0]["name"] == "Renamed" and listed[0]["tag_ids"] == [tags[0]["id"]], listed
        assert listed[0]["location_existing"] is True

        assert s.ok("delete_project", id=project_id, keepCommit=False) is None
        assert s.ok("get_projects") == []
        assert not os.path.exists(os.path.join(project, ".drusk"))
        assert os.path.isfile(os.path.join(project, "a.txt"))
        assert s.err("get_project", id=project_id) == "Not a file"

        code, rest, stderr = s.close()
        assert code == 0, (code, stderr)
        assert rest == "", rest
        # What the commands print goes to standard error.
        assert "cancel_export" in stderr, stderr

        # A line that is not a request is answered with an error; quit_app
        # ends the process at once with exit code 0 and is never answered.
        q = Session(program, env)
        q.proc.stdin.write("not json\n")
        q.proc.stdin.flush()
        bad = json.loads(q.proc.stdout.readline())
        assert bad["id"] is None and "err" in bad, bad
        q.proc.stdin.write(json.dumps({"id": 1, "cmd": "quit_app", "args": {}}) + "\n")
        q.proc.stdin.flush()
        assert q.proc.wait(timeout=30) == 0
        assert q.proc.stdout.read() == ""
        print("headless session passed")


if __name__ == "__main__":
    main()
