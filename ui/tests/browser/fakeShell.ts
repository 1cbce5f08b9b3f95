// The native shell's bridge as the browser tests play it. `installFakeShell` is
// serialised into the page before its script runs, so it must not refer to
// anything outside its own body.

export interface FakeShellOptions {
  // Commands answered at once with these values.
  answers: Record<string, unknown>;
}

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

export function installFakeShell(options: FakeShellOptions): void {
  type Pending = { cmd: string; resolve: (v: unknown) => void; reject: (e: unknown) => void };
  const calls: RecordedCall[] = [];
  const pending: Pending[] = [];
  const handlers = new Map<string, Set<(p: unknown) => void>>();
  const w = window as unknown as Record<string, unknown>;

  w["__VARNEL__"] = {
    invoke(cmd: string, args: Record<string, unknown>) {
      calls.push({ cmd, args });
      return new Promise((resolve, reject) => {
        if (Object.prototype.hasOwnProperty.call(options.answers, cmd)) resolve(options.answers[cmd]);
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
  };
}
