// Outputs that would destroy an input: a report file named where a video file stands, by a
// slip of the fingers or a forgotten argument, is refused before anything is opened.
#ifndef TAPESTAMP_CLI_OUTPUT_GUARD_HPP_
#define TAPESTAMP_CLI_OUTPUT_GUARD_HPP_

namespace tapestamp {

// Whether the output file `output` may be created or truncated: false, after reporting why,
// when it is an existing regular file that is one of the inputs (the operands, or standard
// input when there are none) or that holds a DV stream or a video container. "-" and files
// that are not regular (/dev/null, pipes, terminals) are always accepted. With
// `video_output` (an output that is a video itself) a file holding a video is refused only
// when it is an input. With `dash_is_stdin` an operand "-" names standard input.
bool output_spares_inputs(const char* output, const char* const* operands, int operand_count,
                          bool video_output = false, bool dash_is_stdin = false);

}  // namespace tapestamp

#endif  // TAPESTAMP_CLI_OUTPUT_GUARD_HPP_
