# Shared by the monitoring engine tests (sourced): the process groups a
# test starts (`setsid PROGRAM ... &` then `pids+=($!)`) and their end.
pids=()

# Stops every process group in `pids`: asked first, then, after ten seconds,
# ended (an engine that is still starting may not heed the first signal, and
# a harness must never wait for ever).
stop_process_groups() {
  local p i alive
  for p in "${pids[@]}"; do kill -TERM -- "-$p" 2>/dev/null || true; done
  for i in $(seq 100); do
    alive=0
    for p in "${pids[@]}"; do kill -0 -- "-$p" 2>/dev/null && alive=1; done
    [ $alive -eq 0 ] && break
    sleep 0.1
  done
  for p in "${pids[@]}"; do kill -KILL -- "-$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
