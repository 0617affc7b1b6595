#!/usr/bin/env node
// Writes the manual page zelvora-lab(1) from the built binary's own --help and --version, so
// the page lists the options, their environment variables and defaults exactly as the command
// line has them; the data folder, the log variable and the exit codes are added after them.
// Usage: node tools/man-page.mjs <binary> <output file>
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';

/** Text as roff reads it: backslashes and hyphens escaped, no line starting with a control character. */
export function roffText(text) {
  return text
    .replace(/\\/g, '\\e')
    .replace(/-/g, '\\-')
    .split('\n')
    .map((line) => (/^[.']/.test(line) ? `\\&${line}` : line))
    .join('\n');
}

/**
 * The parts of the help text: the one-line summary, the description paragraphs, the options
 * (each its flags, its value name and its text).
 */
export function parseHelp(help) {
  const lines = help.replace(/\r/g, '').split('\n');
  const summary = lines[0].trim();
  const usageAt = lines.findIndex((l) => l.startsWith('Usage:'));
  const description = lines.slice(1, usageAt).join('\n').trim();
  const optionsAt = lines.findIndex((l) => l.trim() === 'Options:');
  const options = [];
  for (const line of lines.slice(optionsAt + 1)) {
    if (!line.trim()) continue;
    const head = /^ {2}(-\S+(?: <[^>]+>(?::\w+)?)?)(?: {2,}(.*))?$/.exec(line);
    if (head) {
      const [flags, value] = head[1].split(' ');
      options.push({ flags: flags.split(','), value: value ? value.replace(/:\w+$/, '') : '', text: head[2]?.trim() ?? '' });
    } else if (options.length) {
      const last = options[options.length - 1];
      last.text = `${last.text} ${line.trim()}`.trim();
    }
  }
  return { summary, description, options };
}

const FILES = [
  ['~/.zelvora\\-lab/', 'The data folder, created private (0700) on demand; its state files are private (0600).'],
  ['~/.zelvora\\-lab/api\\-port.json', 'The discovery file of the local HTTP interface: its address, port and the bearer token of this launch.'],
  ['~/.zelvora\\-lab/qa/', 'PNG stills that agents export through the HTTP interface.'],
  ['~/.zelvora\\-lab/calibration/', 'Calibration results: the sweep\'s JSON\\-lines file and its markdown summary.'],
  ['~/.zelvora\\-lab/store/, state/, eula/', 'The page\'s stored settings and presets, the crash\\-recovery file, the accepted end\\-user agreement.'],
];

const EXIT = [
  ['0', 'Normal end: the window was closed, Quit was chosen, the agreement was declined, the headless run completed, or help or version was printed.'],
  ['1', 'The headless run\'s timeout passed before the sweep completed.'],
  ['2', 'A command\\-line error: an unknown option, a missing or malformed value, a value out of range, an option given twice.'],
  ['101', 'A fatal start\\-up error.'],
];

/** The whole page in roff. */
export function manPage(help, version) {
  const { summary, description, options } = parseHelp(help);
  const name = version.trim().split(/\s+/)[0];
  const ver = version.trim().split(/\s+/)[1] ?? '';
  const what = summary.replace(/^.*?\s+[—-]\s+/, '');
  const out = [
    `.TH ${roffText(name.toUpperCase())} 1 "" "${roffText(name)} ${ver}" "User Commands"`,
    '.SH NAME',
    `${roffText(name)} \\- ${roffText(what)}`,
    '.SH SYNOPSIS',
    `.B ${roffText(name)}`,
    '[\\fIOPTIONS\\fR]',
    '.SH DESCRIPTION',
    roffText(description.replace(/`([^`]+)`/g, '$1')),
    '.PP',
    'With no options the studio opens its window. Videos are recorded without sound. The',
    '\\-\\-headless run needs an X display, for example under xvfb\\-run \\-a.',
    '.SH OPTIONS',
  ];
  for (const o of options) {
    const flags = o.flags.map((f) => `\\fB${roffText(f)}\\fR`).join(', ');
    out.push('.TP', o.value ? `${flags} \\fI${roffText(o.value)}\\fR` : flags, roffText(o.text));
  }
  out.push(
    '.SH ENVIRONMENT',
    '.TP',
    '.B ZELVORA_LAB_LOG',
    roffText('The filter of the log lines, which go to standard error as one JSON object each, for example "debug" or "info,api.store=debug". Unset or unusable it is "info,zelvora_lab=debug"; set but empty it admits errors only.'),
    '.TP',
    '.B HEADLESS, CALIBRATION_CLICKS, CALIBRATION_MODE, CALIBRATION_MATRIX, HEADLESS_TIMEOUT_SEC',
    'Each stands for its option above when the option is not given.',
    '.SH FILES',
  );
  for (const [file, text] of FILES) out.push('.TP', `.I ${file}`, text);
  out.push('.SH EXIT STATUS');
  for (const [code, text] of EXIT) out.push('.TP', `.B ${code}`, text);
  return `${out.join('\n')}\n`;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [binary, target] = process.argv.slice(2);
  if (!binary || !target) {
    console.error('usage: node tools/man-page.mjs <binary> <output file>');
    process.exit(2);
  }
  const run = (arg) => execFileSync(binary, [arg], { encoding: 'utf8', env: { ...process.env, DISPLAY: '' } });
  writeFileSync(target, manPage(run('--help'), run('--version')));
}
