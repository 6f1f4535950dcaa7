# at_exit COMMAND: adds COMMAND (evaluated then) to what this shell runs when it exits, in this
# shell only. The last added runs first, so a script's own cleanup runs before that of the frame
# it sourced; each runs whatever the one before it answered.
# Bash also runs an EXIT trap in a forked copy of the shell that a signal ends while it still runs
# shell code (an asynchronous command whose words hold a command substitution, say); there a
# cleanup would remove the folder and end the children of the shell that goes on without them.
# A subshell that adds a cleanup of its own starts a list of its own.
at_exit() {
  if [[ "${_at_exit_shell:-}" != "$BASHPID" ]]; then
    _at_exit_shell=$BASHPID
    _at_exit_commands=()
    trap _at_exit_run EXIT
  fi
  _at_exit_commands=("$1" ${_at_exit_commands[@]+"${_at_exit_commands[@]}"})
}
_at_exit_run() {
  [[ $BASHPID == "$_at_exit_shell" ]] || return 0
  local command
  for command in ${_at_exit_commands[@]+"${_at_exit_commands[@]}"}; do
    eval "$command" || true
  done
}
