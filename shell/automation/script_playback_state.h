// The states a UI-automation script passes through.
#ifndef TSQ_SHELL_AUTOMATION_SCRIPT_PLAYBACK_STATE_H_
#define TSQ_SHELL_AUTOMATION_SCRIPT_PLAYBACK_STATE_H_

namespace tsq_shell::automation {

enum ScriptPlaybackState {
  // The script has been created.
  kScriptNotParsed = 1,
  // Parsing of a file (or a sub-script) has started.
  kScriptParsing = 2,
  // A file could not be read, or the first parse error was reported.
  kScriptParseFailed = 3,
  // A file has been parsed without error.
  kScriptReadyToPlay = 4,
  // The web app has answered the pre-execute message.
  kScriptStarted = 5,
  // A command is about to run.
  kScriptPlayingCommand = 6,
  // Playback ended on a stop request.
  kScriptStopped = 7,
  // Every command succeeded and the web app answered the post-execute
  // message.
  kScriptCompleted = 8,
  // The pre-execute message went unanswered, or playback ended with a
  // failure.
  kScriptFailed = 9,
};

}  // namespace tsq_shell::automation

#endif  // TSQ_SHELL_AUTOMATION_SCRIPT_PLAYBACK_STATE_H_
