"""The tasks of the daemon's long operations at the host agent, which the provider module finishes. The
agent only marks a task that a user cancels, so the daemon follows the tasks it created while they run and
tells the module of each cancellation (`XeraAsyncTaskCancelledCB`), as the module expects of its daemon."""

import json
import os
import pathlib
import sys
import threading

import pybrel
import simhost
from simhost import element

kiv = pybrel.types.kiv

ACCOUNT = "xeramgmtd"
USERS_PATH = "/etc/drumel/plend/users.json"
# How often the running tasks are read for a cancellation, in seconds.
WATCH_SECONDS = 0.5


def fields(returnval):
    return {simhost.local_name(field.tag): field for field in returnval}


class HostTasks:
    """The tasks of long operations at the host agent on the loopback port given: creates them, finishes
    one that the module refused, and follows the running ones until they end, telling `provider` of each
    that a user cancelled. `close` stops the following."""

    def __init__(self, agent_port, provider):
        self.agent_port = agent_port
        self.provider = provider
        self.changed = threading.Condition()
        self.running = set()  # under `changed`
        self.stopping = False
        self.watcher = threading.Thread(target=self.watch, name="task-watcher", daemon=True)
        self.watcher.start()

    def password(self):
        users = pathlib.Path(os.environ.get("XERA_ROOT", "") + USERS_PATH)
        return json.loads(users.read_text())[ACCOUNT]

    def login(self):
        agent = simhost.Client(self.agent_port)
        try:
            agent.login(ACCOUNT, self.password())
        except BaseException:
            agent.close()
            raise
        return agent

    @staticmethod
    def logout(agent):
        try:
            agent.call("Logout", "SessionManager", "ha-sessionmgr")
        except (OSError, simhost.Fault):
            pass  # the session ends with the agent or its idle time all the same
        finally:
            agent.close()

    def once(self, call):
        """`call` with a session of its own, which it logs out of again."""
        agent = self.login()
        try:
            return call(agent)
        finally:
            self.logout(agent)

    def create(self, description):
        info = self.once(lambda agent: agent.call("CreateTask", "TaskManager", "ha-taskmgr",
                                                  element("descriptionId", description)))
        key = info.findtext("{*}key")
        with self.changed:
            self.running.add(key)
            self.changed.notify_all()
        return key

    def fail(self, key, failure):
        """Ends the task in error: the module never took it."""
        self.forget(key)
        reason = f"{type(failure).__name__}: {failure}"
        self.once(lambda agent: agent.call("SetTaskState", "Task", key, element("state", "error") +
                                           f'<fault xsi:type="SystemError">{element("reason", reason)}</fault>'))

    def forget(self, key):
        with self.changed:
            self.running.discard(key)

    def check(self, agent, key):
        """Reads one task; forgets it once it ended, went or cannot be read, and reports a cancellation
        once. A lost session or agent is left to the caller."""
        try:
            info = fields(agent.call("info", "Task", key))
        except simhost.Fault as failure:
            if failure.kind == "NotAuthenticated":
                raise
            if failure.kind != "ManagedObjectNotFound":
                print(f"task watcher: {key} cannot be read: {failure}", file=sys.stderr, flush=True)
            self.forget(key)
            return
        cancelled = info.get("cancelled") is not None and info["cancelled"].text == "true"
        if cancelled or info["state"].text in ("success", "error"):
            self.forget(key)
        if not cancelled:
            return
        try:
            self.provider.XeraAsyncTaskCancelledCB(key)
        except Exception as failure:  # noqa: BLE001 - one task's report does not end the following
            print(f"task watcher: the cancellation of {key}: {type(failure).__name__}: {failure}",
                  file=sys.stderr, flush=True)

    def watch(self):
        """Reads the running tasks every half second on one session, which it ends whenever none is left
        to follow."""
        agent = None
        while True:
            with self.changed:
                idle = not self.running
            if idle and agent is not None:
                self.logout(agent)
                agent = None
            with self.changed:
                self.changed.wait_for(lambda: self.stopping or self.running)
                if self.stopping:
                    break
                keys = sorted(self.running)
            try:
                agent = agent or self.login()
                for key in keys:
                    self.check(agent, key)
            except Exception as failure:  # noqa: BLE001 - the next round tries again on a new session
                print(f"task watcher: {type(failure).__name__}: {failure}", file=sys.stderr, flush=True)
                if agent is not None:
                    agent.close()
                    agent = None
            with self.changed:
                self.changed.wait_for(lambda: self.stopping, WATCH_SECONDS)
        if agent is not None:
            self.logout(agent)

    def close(self):
        with self.changed:
            self.stopping = True
            self.changed.notify_all()
        self.watcher.join()


def start_task(tasks, description, call, *arguments):
    """A new task for the operation, handed to the module as the last argument of `call`."""
    task = tasks.create(description)
    try:
        call(*arguments, task)
    except Exception as failure:
        try:
            tasks.fail(task, failure)
        except (OSError, simhost.Fault) as unfinished:
            print(f"task {task} left running: {unfinished}", file=sys.stderr, flush=True)
        raise
    return kiv.Task(task)
