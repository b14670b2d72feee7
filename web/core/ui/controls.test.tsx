// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Avatar, Button, IconButton, MenuItem, TextInput } from './controls';
import { SegmentedControl, Toggle } from './settings-kit';

afterEach(cleanup);

describe('Button', () => {
  it('replaces the left icon with a spinner and hides the right one while loading, and takes no clicks', () => {
    const onClick = vi.fn();
    render(
      <Button loading icon={<i data-testid="left" />} iconRight={<i data-testid="right" />} onClick={onClick}>
        Save
      </Button>,
    );
    const button = screen.getByRole('button', { name: 'Save' });
    expect(screen.queryByTestId('left')).toBeNull();
    expect(screen.queryByTestId('right')).toBeNull();
    expect(screen.getByRole('progressbar').style.width).toBe('14px');
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
  });

  it.each([
    ['sm', '26px', '12px'],
    ['md', '32px', '13px'],
    ['lg', '40px', '14px'],
  ] as const)('size %s', (size, minHeight, fontSize) => {
    render(<Button size={size}>B</Button>);
    const style = screen.getByRole('button').style;
    expect([style.minHeight, style.fontSize]).toEqual([minHeight, fontSize]);
  });

  it('is half transparent with a not-allowed cursor when disabled', () => {
    render(<Button disabled>B</Button>);
    const style = screen.getByRole('button').style;
    expect([style.opacity, style.cursor]).toEqual(['0.5', 'not-allowed']);
  });
});

describe('IconButton', () => {
  it('shows its title as a tooltip on hover, removed on leave', () => {
    render(<IconButton title="<b>Settings</b>">⚙</IconButton>);
    const button = screen.getByRole('button', { name: '<b>Settings</b>' });
    fireEvent.mouseEnter(button);
    expect(screen.getByRole('tooltip').textContent).toBe('<b>Settings</b>');
    expect(document.querySelector('b')).toBeNull();
    fireEvent.mouseLeave(button);
    expect(screen.queryByRole('tooltip')).toBeNull();
  });
});

describe('TextInput', () => {
  it('shows the error in place of the hint and marks the field', () => {
    const { rerender } = render(<TextInput label="Name" hint="Up to 40 characters" />);
    expect(screen.getByText('Up to 40 characters')).toBeTruthy();
    rerender(<TextInput label="Name" hint="Up to 40 characters" error="Too long" />);
    expect(screen.queryByText('Up to 40 characters')).toBeNull();
    expect(screen.getByText('Too long').style.color).toBe('rgb(239, 68, 68)');
    expect(screen.getByLabelText('Name').getAttribute('aria-invalid')).toBe('true');
  });
});

describe('small controls', () => {
  it('Avatar shows the upper-cased first character without an image', () => {
    render(<Avatar name="éva" />);
    expect(screen.getByLabelText('éva').textContent).toBe('É');
  });

  it('a disabled MenuItem does not run', () => {
    const onClick = vi.fn();
    render(<MenuItem label="Delete" danger disabled onClick={onClick} />);
    fireEvent.click(screen.getByRole('menuitem'));
    expect(onClick).not.toHaveBeenCalled();
  });

  it('Toggle reports the flipped value', () => {
    const onChange = vi.fn();
    render(<Toggle checked={false} onChange={onChange} label="Sounds" />);
    fireEvent.click(screen.getByRole('switch', { name: 'Sounds' }));
    expect(onChange).toHaveBeenCalledWith(true);
  });

  it('SegmentedControl marks the selected option and reports a choice', () => {
    const onChange = vi.fn();
    render(<SegmentedControl options={[{ value: 'a', label: 'A' }, { value: 'b', label: 'B' }]} value="a" onChange={onChange} />);
    expect(screen.getByRole('radio', { name: 'A' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByRole('radio', { name: 'B' }));
    expect(onChange).toHaveBeenCalledWith('b');
  });
});
