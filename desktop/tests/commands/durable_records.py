#!/usr/bin/env python3
"""A registry record that was written survives a power loss: the system calls of
`velmorant --headless`, traced while it creates and renames a project, show each
record's temporary file flushed before its rename and the records folder flushed
after it. Usage: durable_records.py PATH/TO/velmorant"""
import json
import os
import re
import subprocess
import sys
import tempfile

from headless_session import isolated_env


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as root:
        env = isolated_env(root)
        project = os.path.join(root, "Poster")
        os.makedirs(project)
        trace = os.path.join(root, "trace")
        requests = [
            {"id": 1, "cmd": "initialize_repository", "args": {"directory": project}},
            {"id": 2, "cmd": "rename_project", "args": {"id": None, "name": "Poster 2"}},
        ]
        proc = subprocess.Popen(
            ["strace", "-f", "-qq", "-y", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2", "-o", trace,
             program, "--headless"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True, bufsize=1)
        proc.stdin.write(json.dumps(requests[0]) + "\n")
        proc.stdin.flush()
        project_id = None
        while project_id is None:
            message = json.loads(proc.stdout.readline())
            if message.get("id") == 1:
                assert "ok" in message, message
                project_id = message["ok"]
        requests[1]["args"]["id"] = project_id
        proc.stdin.write(json.dumps(requests[1]) + "\n")
        proc.stdin.close()
        answers = [json.loads(line) for line in proc.stdout if line.strip()]
        proc.wait(timeout=60)
        assert any(a.get("id") == 2 and "ok" in a for a in answers), answers

        records = os.path.join(env["XDG_DATA_HOME"], "com.tolvane.velmorant-lite", "projects")
        record = os.path.join(records, project_id)
        lines = open(trace).read().splitlines()
        renames = [i for i, line in enumerate(lines)
                   if re.search(r"rename\w*\(.*\"%s\"" % re.escape(record), line) and line.rstrip().endswith("= 0")]
        assert len(renames) >= 2, "expected the record to be written twice:\n" + "\n".join(lines)
        for i in renames:
            temp = re.search(r"rename\w*\((?:AT_FDCWD\S*, )?\"([^\"]+)\"", lines[i]).group(1)
            flushed = [line for line in lines[:i] if re.search(r"f(data)?sync\(\d+<%s>\)" % re.escape(temp), line)]
            assert flushed, f"{temp} was renamed over the record before it was flushed"
            later = [line for line in lines[i + 1:] if re.search(r"fsync\(\d+<%s>\)" % re.escape(records), line)]
            assert later, f"the records folder was not flushed after {lines[i]}"
    print("durable records passed")


if __name__ == "__main__":
    main()
