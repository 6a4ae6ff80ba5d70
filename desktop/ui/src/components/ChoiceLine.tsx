import type { ReactNode } from "react";
import * as Checkbox from "@radix-ui/react-checkbox";
import * as RadioGroup from "@radix-ui/react-radio-group";

const withClass = (base: string, extra?: string) => (extra ? `${base} ${extra}` : base);

/** A check box and its label, which comes as the children. */
export function CheckboxLine(props: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  testId: string;
  className?: string;
  children: ReactNode;
}) {
  return (
    <label className={withClass("checkbox-line", props.className)}>
      <Checkbox.Root
        className="checkbox"
        checked={props.checked}
        data-testid={props.testId}
        onCheckedChange={(c) => props.onChange(c === true)}
      >
        <Checkbox.Indicator className="checkbox-indicator">✓</Checkbox.Indicator>
      </Checkbox.Root>
      {props.children}
    </label>
  );
}

/** One choice of a radio group and its label, which comes as the children. */
export function RadioLine(props: { value: string; testId: string; className?: string; children: ReactNode }) {
  return (
    <label className={withClass("radio-line", props.className)}>
      <RadioGroup.Item className="radio" value={props.value} data-testid={props.testId}>
        <RadioGroup.Indicator className="radio-indicator" />
      </RadioGroup.Item>
      {props.children}
    </label>
  );
}
