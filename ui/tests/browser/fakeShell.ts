// The native shell's bridge as the browser tests play it. `installFakeShell` is
// serialised into the page before its script runs, so it must not refer to
// anything outside its own body.

export interface FakeShellOptions {
  // Commands answered at once with these values; a test may change them
  // while the page runs (`__fakeShell.set`), or make a command fail at once.
  // A page may be opened with answers of its own (`PAGE_ANSWERS`), which take
  // the place of these from its first call on.
  answers: Record<string, unknown>;
}

// Where a page's own answers wait for the shell: set by an init script of the
// page, whichever of the two init scripts runs first.
export const PAGE_ANSWERS = "__fakeShellPageAnswers";

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

export function installFakeShell(options: FakeShellOptions): void {
  type Pending = { cmd: string; resolve: (v: unknown) => void; reject: (e: unknown) => void };
  const calls: RecordedCall[] = [];
  const pending: Pending[] = [];
  const handlers = new Map<string, Set<(p: unknown) => void>>();
  const answers: Record<string, unknown> = { ...options.answers };
  const failures: Record<string, string> = {};
  const w = window as unknown as Record<string, unknown>;
  // Serialised on its own, so the global's name is spelled out here.
  let pageAnswersTaken = false;
  const takePageAnswers = (): void => {
    if (pageAnswersTaken) return;
    pageAnswersTaken = true;
    Object.assign(answers, w["__fakeShellPageAnswers"] ?? {});
  };

  w["__VARNEL__"] = {
    invoke(cmd: string, args: Record<string, unknown>) {
      takePageAnswers();
      calls.push({ cmd, args });
      return new Promise((resolve, reject) => {
        if (Object.prototype.hasOwnProperty.call(failures, cmd)) reject(failures[cmd]);
        else if (Object.prototype.hasOwnProperty.call(answers, cmd)) resolve(answers[cmd]);
        else pending.push({ cmd, resolve, reject });
      });
    },
    listen(event: string, handler: (p: unknown) => void) {
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      return Promise.resolve(() => set.delete(handler));
    },
  };

  w["__fakeShell"] = {
    calls,
    emit(event: string, payload: unknown) {
      for (const h of handlers.get(event) ?? []) h(payload);
    },
    answer(cmd: string, value: unknown) {
      const i = pending.findIndex((p) => p.cmd === cmd);
      if (i < 0) throw new Error(`no pending ${cmd}`);
      pending.splice(i, 1)[0]?.resolve(value);
    },
    fail(cmd: string, text: string) {
      const i = pending.findIndex((p) => p.cmd === cmd);
      if (i < 0) throw new Error(`no pending ${cmd}`);
      pending.splice(i, 1)[0]?.reject(text);
    },
    // How later calls of a command are answered: a value, a failure text, or
    // (with neither) left pending for `answer` or `fail`.
    set(cmd: string, outcome: { value?: unknown; error?: string }) {
      takePageAnswers();
      delete answers[cmd];
      delete failures[cmd];
      if ("error" in outcome && outcome.error !== undefined) failures[cmd] = outcome.error;
      else if ("value" in outcome) answers[cmd] = outcome.value;
    },
    pending(cmd: string) {
      return pending.filter((p) => p.cmd === cmd).length;
    },
  };
}
