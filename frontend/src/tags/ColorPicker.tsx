import { useState, type CSSProperties } from 'react';
import { DEFAULT_TAG_COLOR, isValidColor, TAG_PALETTE } from './tagLogic';

export interface ColorPickerProps {
  color: string;
  onChange: (color: string) => void;
}

/** The twelve palette swatches, the system colour input and a text field for any colour. */
export function ColorPicker({ color, onChange }: ColorPickerProps) {
  const [text, setText] = useState(color);
  const set = (next: string) => {
    setText(next);
    onChange(next);
  };
  return (
    <div className="color-picker">
      <div className="color-picker__grid">
        {TAG_PALETTE.map((swatch) => {
          const selected = swatch.toLowerCase() === color.toLowerCase();
          return (
            <button
              key={swatch}
              type="button"
              className={selected ? 'color-picker__swatch color-picker__swatch--sel' : 'color-picker__swatch'}
              style={{ '--swatch': swatch } as CSSProperties}
              title={swatch}
              aria-label={swatch}
              aria-pressed={selected}
              onClick={() => set(swatch)}
            />
          );
        })}
      </div>
      <input
        type="color"
        className="color-picker__native"
        aria-label="Pick a color"
        value={isValidColor(color) && color.length === 7 ? color : DEFAULT_TAG_COLOR}
        onChange={(event) => set(event.target.value)}
      />
      <input
        type="text"
        className="color-picker__hex"
        placeholder="#RRGGBB"
        value={text}
        onChange={(event) => {
          setText(event.target.value);
          if (isValidColor(event.target.value)) onChange(event.target.value);
        }}
      />
      {isValidColor(text) ? null : <span className="meta meta--danger">invalid hex</span>}
    </div>
  );
}
