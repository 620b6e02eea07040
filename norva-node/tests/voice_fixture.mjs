// What the voice tests share: the sentence that espeak-ng speaks and sox turns into the
// application's audio.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';

// The sentence as 24 kHz 16-bit mono PCM, made by espeak-ng and sox.
export function spokenSentence(dir, sentence) {
  const wav = path.join(dir, 'sentence.wav');
  const raw = path.join(dir, 'sentence.raw');
  for (const [program, args] of [['espeak-ng', ['-w', wav, sentence]],
    ['sox', [wav, '-t', 'raw', '-r', '24000', '-b', '16', '-c', '1', '-e', 'signed-integer', raw]]]) {
    const run = spawnSync(program, args, { encoding: 'utf8' });
    assert.equal(run.status, 0, `${program}: ${run.stderr}`);
  }
  return readFileSync(raw);
}
