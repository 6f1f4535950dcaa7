# at_exit COMMAND: runs COMMAND (evaluated then) when this shell exits, in this shell only.
# Bash also runs an EXIT trap in a forked copy of the shell that a signal ends while it still runs
# shell code (an asynchronous command whose words hold a command substitution, say); there a
# cleanup would remove the folder and end the children of the shell that goes on without them.
at_exit() {
  _at_exit_shell=$BASHPID
  _at_exit_command=$1
  trap _at_exit_run EXIT
}
_at_exit_run() {
  [[ $BASHPID == "$_at_exit_shell" ]] || return 0
  eval "$_at_exit_command"
}
